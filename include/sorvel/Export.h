// What the shared libraries export.
//
// The class-library layer (libsorvelcl, sorvelcl.dll) and the host library
// (libsorvelhost, sorvelhost.dll) are shared libraries of their own: what they offer is
// exported so that the module and every host share one copy of their code, their type
// information and their allocator. Everything else in every target is hidden.
//
// On Linux that is default visibility. On Windows a library exports what it marks with
// dllexport while it is being built (CMake defines <target>_EXPORTS then), and whoever
// uses it sees the same declarations as dllimport.
#ifndef SORVEL_EXPORT_H
#define SORVEL_EXPORT_H

#if defined(_WIN32)
#ifdef sorvel_classlib_EXPORTS
#define SORVEL_CLASSLIB_API __declspec(dllexport)
#else
#define SORVEL_CLASSLIB_API __declspec(dllimport)
#endif
#ifdef sorvel_hostlib_EXPORTS
#define SORVEL_HOST_API __declspec(dllexport)
#else
#define SORVEL_HOST_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) || defined(__clang__)
#define SORVEL_CLASSLIB_API __attribute__((visibility("default")))
#define SORVEL_HOST_API __attribute__((visibility("default")))
#else
#define SORVEL_CLASSLIB_API
#define SORVEL_HOST_API
#endif

#endif  // SORVEL_EXPORT_H
