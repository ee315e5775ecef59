// Clang's thread-safety attributes, under short names. With clang and
// -Wthread-safety (the VZCAM_THREAD_SAFETY build) the compiler checks that
// data marked GUARDED_BY is only touched with its mutex held and that each
// function's REQUIRES / ACQUIRE / RELEASE promise holds; elsewhere they expand
// to nothing.
#pragma once

#if defined(__clang__)
#define VZ_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define VZ_THREAD_ATTRIBUTE(x)
#endif

// A type that is a lock (a mutex), or an object that holds one for its scope.
#define CAPABILITY(name) VZ_THREAD_ATTRIBUTE(capability(name))
#define SCOPED_CAPABILITY VZ_THREAD_ATTRIBUTE(scoped_lockable)

// Data read or written only with the given mutex held.
#define GUARDED_BY(x) VZ_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) VZ_THREAD_ATTRIBUTE(pt_guarded_by(x))

// What a function needs on entry, or must not hold on entry.
#define REQUIRES(...) VZ_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) VZ_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))

// What a function takes or gives up (without arguments: the object itself).
#define ACQUIRE(...) VZ_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VZ_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))

// A function whose return tells the analysis the mutex is held from then on
// (it checks at run time), and one that returns a reference to a mutex.
#define ASSERT_CAPABILITY(x) VZ_THREAD_ATTRIBUTE(assert_capability(x))
#define RETURN_CAPABILITY(x) VZ_THREAD_ATTRIBUTE(lock_returned(x))

// Turns the analysis off for one function; every use says why beside it.
#define NO_THREAD_SAFETY_ANALYSIS VZ_THREAD_ATTRIBUTE(no_thread_safety_analysis)
