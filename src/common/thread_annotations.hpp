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

// The type is a lock that the analysis follows (a mutex).
#define CAPABILITY(x) INK_THREAD_ANNOTATION_(capability(x))
// The type holds a lock for its lifetime (a scoped lock).
#define SCOPED_CAPABILITY INK_THREAD_ANNOTATION_(scoped_lockable)
// The function takes (gives back) the named mutexes, or this object.
#define ACQUIRE(...) INK_THREAD_ANNOTATION_(acquire_capability(__VA_ARGS__))
#define RELEASE(...) INK_THREAD_ANNOTATION_(release_capability(__VA_ARGS__))
// The function tells the analysis that the mutex is held.
#define ASSERT_CAPABILITY(x) INK_THREAD_ANNOTATION_(assert_capability(x))
// The function returns a reference to the named mutex.
#define RETURN_CAPABILITY(x) INK_THREAD_ANNOTATION_(lock_returned(x))
// The analysis leaves this function alone; say why next to it.
#define NO_THREAD_SAFETY_ANALYSIS INK_THREAD_ANNOTATION_(no_thread_safety_analysis)
