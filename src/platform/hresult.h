/*
 * Packs success and failure into one signed 32-bit number, so that the sign alone decides the
 * outcome and the remaining bits tell one status from another.
 */
#pragma once

#include <cstdint>

namespace kessaline {

/// The status of an operation at a component boundary; negative means failure.
using HRESULT = int32_t;

// Codes with the top bit set exceed what `int32_t` holds, so the cast wraps them to negatives:
// 0x80004005 becomes -2147467259.
constexpr HRESULT MakeHResult(uint32_t bits) {
    return static_cast<HRESULT>(bits);
}

constexpr bool Failed(HRESULT status) {
    return status < 0;
}

constexpr bool Succeeded(HRESULT status) {
    return status >= 0;
}

inline constexpr HRESULT S_OK = 0;
// Counts as success, being positive: `Succeeded` accepts it, while a comparison with `S_OK` does
// not.
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002);
inline constexpr HRESULT E_POINTER = MakeHResult(0x80004003);
inline constexpr HRESULT E_ABORT = MakeHResult(0x80004004);
inline constexpr HRESULT E_FAIL = MakeHResult(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = MakeHResult(0x80070005);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057);
inline constexpr HRESULT E_ALREADY_EXISTS = MakeHResult(0x80040404);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHResult(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHResult(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154);
inline constexpr HRESULT SELFREG_E_CLASS = MakeHResult(0x80040201);

}  // namespace kessaline
