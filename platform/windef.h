// The handheld's basic types, shared by the window system and the system services.
// Our own stand-in: the names are the published ones.
#pragma once
#include <cstdint>

typedef int BOOL;
typedef unsigned int UINT;
typedef unsigned long DWORD;  // 32 bits are used; GetTickCount wraps at 2^32
typedef uint16_t WORD;
typedef uint16_t ATOM;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef char16_t WCHAR;  // the device's wide characters are 16-bit
typedef const WCHAR* LPCWSTR;
typedef WCHAR* LPWSTR;
typedef void* PVOID;

struct WindowRecord;
typedef WindowRecord* HWND;
typedef struct InstanceTag* HINSTANCE;
typedef struct IconTag* HICON;
typedef struct CursorTag* HCURSOR;
typedef struct BrushTag* HBRUSH;
typedef struct MenuTag* HMENU;
typedef struct GdiObjTag* HGDIOBJ;
typedef HINSTANCE HMODULE;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

struct RECT {
  int32_t left, top, right, bottom;
};
struct POINT {
  int32_t x, y;
};
