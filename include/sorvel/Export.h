// Visibility of the class-library layer's classes.
//
// The layer is a shared library of its own: its classes are exported with default
// visibility so that the module and every host share one copy of their code, their type
// information and their allocator. Everything else in every target is hidden.
#ifndef SORVEL_EXPORT_H
#define SORVEL_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define SORVEL_CLASSLIB_API __attribute__((visibility("default")))
#else
#define SORVEL_CLASSLIB_API
#endif

#endif  // SORVEL_EXPORT_H
