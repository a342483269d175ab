/* Test-only preload: makes NSPR's PR_Calloc fail on demand, so that the
 * out-of-memory paths of the selector's lists can be driven from a script
 * (through nettest's failAllocations). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>

typedef void* (*CallocFn)(unsigned int, unsigned int);

/* -1: never fail; n >= 0: let n more calls through, then fail every call. */
static int g_allowed = -1;

__attribute__((visibility("default"))) void kiv_failCallocAfter(int n) { g_allowed = n; }

__attribute__((visibility("default"))) void* PR_Calloc(unsigned int count, unsigned int size) {
  static CallocFn real;
  if (!real) real = (CallocFn)dlsym(RTLD_NEXT, "PR_Calloc");
  if (g_allowed == 0) return NULL;
  if (g_allowed > 0) g_allowed--;
  return real(count, size);
}
