// Export and import markers for the host's companion libraries and the provider.
#pragma once

#if defined(_WIN32)
#define FSC_DLL_EXPORT __declspec(dllexport)
#define FSC_DLL_IMPORT __declspec(dllimport)
#else
#define FSC_DLL_EXPORT __attribute__((visibility("default")))
#define FSC_DLL_IMPORT __attribute__((visibility("default")))
#endif

#if defined(VELLOG_BUILD)
#define VELLOG_API FSC_DLL_EXPORT
#else
#define VELLOG_API FSC_DLL_IMPORT
#endif

#if defined(COREBASE_BUILD)
#define COREBASE_API FSC_DLL_EXPORT
#else
#define COREBASE_API FSC_DLL_IMPORT
#endif

#if defined(QUILCFG_BUILD)
#define QUILCFG_API FSC_DLL_EXPORT
#else
#define QUILCFG_API FSC_DLL_IMPORT
#endif

#if defined(PROVIDER_BUILD)
#define PROVIDER_API FSC_DLL_EXPORT
#else
#define PROVIDER_API FSC_DLL_IMPORT
#endif

// printf-style format checking of trace calls. The format is argument `fmt` (1-based, counting
// the implicit `this` of member functions), the variable arguments start at `first`.
#if defined(__GNUC__) || defined(__clang__)
#if defined(__MINGW32__)
#define FSC_PRINTF_FORMAT(fmt, first) __attribute__((format(gnu_printf, fmt, first)))
#else
#define FSC_PRINTF_FORMAT(fmt, first) __attribute__((format(printf, fmt, first)))
#endif
#else
#define FSC_PRINTF_FORMAT(fmt, first)
#endif
