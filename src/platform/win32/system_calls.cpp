// The Win32 backend's system-call table: the entries' names and the system's own functions.
#include "system_calls.h"

#include "../system_call_table.h"

namespace os {
namespace sys {

std::atomic<SystemCall> g_replacements[kEntryCount] = {};
std::atomic<uint64_t> g_calls[kEntryCount] = {};

}  // namespace sys

namespace detail {

namespace {
template <typename Fn>
SystemCall generic(Fn function) {
    return reinterpret_cast<SystemCall>(reinterpret_cast<void*>(function));
}
}  // namespace

const SystemCallSlot* systemCallSlots(size_t* count) {
    using namespace sys;
    static const SystemCallSlot kSlots[] = {
        {"FindFirstFileW", &g_replacements[kFindFirstFileW],
         generic<FindFirstFileWFn>(&::FindFirstFileW), &g_calls[kFindFirstFileW]},
        {"FindNextFileW", &g_replacements[kFindNextFileW],
         generic<FindNextFileWFn>(&::FindNextFileW), &g_calls[kFindNextFileW]},
        {"FindClose", &g_replacements[kFindClose], generic<FindCloseFn>(&::FindClose),
         &g_calls[kFindClose]},
        {"SetFilePointerEx", &g_replacements[kSetFilePointerEx],
         generic<SetFilePointerExFn>(&::SetFilePointerEx), &g_calls[kSetFilePointerEx]},
        {"SetEndOfFile", &g_replacements[kSetEndOfFile], generic<SetEndOfFileFn>(&::SetEndOfFile),
         &g_calls[kSetEndOfFile]},
        {"GetTickCount", &g_replacements[kGetTickCount], generic<GetTickCountFn>(&::GetTickCount),
         &g_calls[kGetTickCount]},
        {"Sleep", &g_replacements[kSleep], generic<SleepFn>(&::Sleep), &g_calls[kSleep]},
        {"CreateFileW", &g_replacements[kCreateFileW], generic<CreateFileWFn>(&::CreateFileW),
         &g_calls[kCreateFileW]},
        {"CloseHandle", &g_replacements[kCloseHandle], generic<CloseHandleFn>(&::CloseHandle),
         &g_calls[kCloseHandle]},
        {"GetFileSizeEx", &g_replacements[kGetFileSizeEx],
         generic<GetFileSizeExFn>(&::GetFileSizeEx), &g_calls[kGetFileSizeEx]},
        {"CreateFileMappingW", &g_replacements[kCreateFileMappingW],
         generic<CreateFileMappingWFn>(&::CreateFileMappingW), &g_calls[kCreateFileMappingW]},
        {"MapViewOfFile", &g_replacements[kMapViewOfFile],
         generic<MapViewOfFileFn>(&::MapViewOfFile), &g_calls[kMapViewOfFile]},
        {"UnmapViewOfFile", &g_replacements[kUnmapViewOfFile],
         generic<UnmapViewOfFileFn>(&::UnmapViewOfFile), &g_calls[kUnmapViewOfFile]},
        {"DeleteFileW", &g_replacements[kDeleteFileW], generic<DeleteFileWFn>(&::DeleteFileW),
         &g_calls[kDeleteFileW]},
        {"VirtualUnlock", &g_replacements[kVirtualUnlock],
         generic<VirtualUnlockFn>(&::VirtualUnlock), &g_calls[kVirtualUnlock]},
    };
    static_assert(sizeof(kSlots) / sizeof(kSlots[0]) == kEntryCount, "one slot per entry");
    *count = kEntryCount;
    return kSlots;
}

}  // namespace detail
}  // namespace os
