// The plug-in's diagnostic log: lines on standard output (or the descriptor
// the core hands over for --log-file) with a header of module name, source
// position and level. Each plug-in links its own copy.
#pragma once

#include <cstdarg>
#include <cstdint>

enum {
  KIV_FULL = 0,
  KIV_FINEST = 1,
  KIV_FINE = 2,
  KIV_TRACE = 3,
  KIV_DEBUG = 4,
  KIV_INFO = 5,
  KIV_WARN = 6,
  KIV_ERROR = 7,
};

void kiv_log(int32_t level, int line, const char* file, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void kiv_logPrint(int32_t level, int line, const char* file, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void kiv_logWrite(int32_t level, int line, const char* file, const char* format, va_list args)
    __attribute__((format(printf, 4, 0)));
void kiv_logDump(int32_t level, int line, const char* file, const void* bytes, int32_t count);
void kiv_logDumpString(int32_t level, int line, const char* file, const char* string);

void kiv_logSetModuleName(const char* name);
void kiv_logInitModuleName(const char* name);
const char* kiv_logGetModuleName();
void kiv_logSetLevel(int32_t level);
int32_t kiv_logGetLevel();
// A descriptor to write the lines to, one write per line; -1 (the default):
// standard output's C stream. Plug-ins pass the LibraryRecord's logDescriptor.
void kiv_logSetDescriptor(int32_t fd);
int32_t kiv_logGetDescriptor();
int32_t kiv_logParseLevel(const char* name);
const char* kiv_logLevelName(int32_t level);

// True when a message of `level` would be written (one comparison).
bool kiv_logEnabled(int32_t level);

// Every source defines KIV_SOURCE, its own name ("kivcsocket"), before using these.
#define KIV_LOG(level, ...)                                                       \
  do {                                                                            \
    if (kiv_logEnabled(level)) kiv_log(level, __LINE__, KIV_SOURCE, __VA_ARGS__); \
  } while (0)
#define KIV_DUMP(level, bytes, count) kiv_logDump(level, __LINE__, KIV_SOURCE, bytes, count)
#define KIV_DUMP_STRING(level, string) kiv_logDumpString(level, __LINE__, KIV_SOURCE, string)
