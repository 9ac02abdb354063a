// Lock annotations for Clang's -Wthread-safety. They document which mutex
// guards a field and which locks a function takes; on compilers without the
// analysis (g++) they expand to nothing.
#pragma once

#if defined(__clang__)
#define INK_THREAD_ANNOTATION_(x) __attribute__((x))
#else
#define INK_THREAD_ANNOTATION_(x)
#endif

// The field is read and written only with `mu` held.
#define GUARDED_BY(mu) INK_THREAD_ANNOTATION_(guarded_by(mu))
// What the pointer points to is read and written only with `mu` held.
#define PT_GUARDED_BY(mu) INK_THREAD_ANNOTATION_(pt_guarded_by(mu))
// This mutex is always taken before (after) the named ones.
#define ACQUIRED_BEFORE(...) INK_THREAD_ANNOTATION_(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) INK_THREAD_ANNOTATION_(acquired_after(__VA_ARGS__))
// The caller must hold (must not hold) the named mutexes.
#define REQUIRES(...) INK_THREAD_ANNOTATION_(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) INK_THREAD_ANNOTATION_(locks_excluded(__VA_ARGS__))
