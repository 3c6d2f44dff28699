// Visibility of the shared libraries' classes and functions.
//
// The class-library layer (libsorvelcl) and the host library (libsorvelhost) are shared
// libraries of their own: what they offer is exported with default visibility so that
// the module and every host share one copy of their code, their type information and
// their allocator. Everything else in every target is hidden.
#ifndef SORVEL_EXPORT_H
#define SORVEL_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define SORVEL_CLASSLIB_API __attribute__((visibility("default")))
#define SORVEL_HOST_API __attribute__((visibility("default")))
#else
#define SORVEL_CLASSLIB_API
#define SORVEL_HOST_API
#endif

#endif  // SORVEL_EXPORT_H
