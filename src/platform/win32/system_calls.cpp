// The Win32 backend's system-call table: the entries' names and the system's own functions.
#include "system_calls.h"

#include "../system_call_table.h"

namespace os {
namespace sys {

std::atomic<SystemCall> g_replacements[kEntryCount] = {};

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
         generic<FindFirstFileWFn>(&::FindFirstFileW)},
        {"FindNextFileW", &g_replacements[kFindNextFileW],
         generic<FindNextFileWFn>(&::FindNextFileW)},
        {"FindClose", &g_replacements[kFindClose], generic<FindCloseFn>(&::FindClose)},
        {"SetFilePointerEx", &g_replacements[kSetFilePointerEx],
         generic<SetFilePointerExFn>(&::SetFilePointerEx)},
        {"SetEndOfFile", &g_replacements[kSetEndOfFile], generic<SetEndOfFileFn>(&::SetEndOfFile)},
        {"GetTickCount", &g_replacements[kGetTickCount], generic<GetTickCountFn>(&::GetTickCount)},
        {"Sleep", &g_replacements[kSleep], generic<SleepFn>(&::Sleep)},
    };
    static_assert(sizeof(kSlots) / sizeof(kSlots[0]) == kEntryCount, "one slot per entry");
    *count = kEntryCount;
    return kSlots;
}

}  // namespace detail
}  // namespace os
