// The plug-in's diagnostic log. Each plug-in links its own copy of this file,
// so the module name, level and lock below are private to one plug-in.
#include "kivlog.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include <cerrno>

#include <prlock.h>

namespace {

constexpr int kModuleNameSize = 64;
constexpr int kMessageSize = 8192;
constexpr int kHeaderSize = 64;
// One output line: the header, a space, one line of the message.
constexpr int kLineSize = kHeaderSize + 1 + kMessageSize;
constexpr int kDumpLineSize = 63;
constexpr int kDumpChunk = 256;

const char* const kLevelNames[] = {"FULL", "FINEST", "FINE", "TRACE", "DEBUG", "INFO", "WARN", "ERROR"};

char moduleName[kModuleNameSize] = "?";
// Written only while the plug-in initialises and read without the lock; the
// atomics keep those reads well defined at no cost on x86.
std::atomic<int32_t> currentLevel{KIV_WARN};
std::atomic<PRLock*> logLock{nullptr};
std::atomic<int32_t> logDescriptor{-1};

// One line in one write: lines of different plug-ins on a shared file
// (opened for appending) interleave whole.
void writeLine(int fd, const char* line, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, line, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;  // the log never fails its caller
    line += w;
    n -= static_cast<size_t>(w);
  }
}

const char* baseName(const char* file) {
  if (!file) return "";
  size_t n = strlen(file);
  // A separator in the first position is kept: only one after it splits.
  for (size_t i = n; i > 1; i--) {
    char c = file[i - 1];
    if (c == '/' || c == '\\') return file + i;
  }
  return file;
}

}  // namespace

const char* kiv_logLevelName(int32_t level) {
  if (level < KIV_FULL || level > KIV_ERROR) return "UNDEF";
  return kLevelNames[level];
}

int32_t kiv_logParseLevel(const char* name) {
  if (name) {
    for (int32_t i = KIV_FULL; i <= KIV_ERROR; i++) {
      if (strcasecmp(name, kLevelNames[i]) == 0) return i;
    }
  }
  return KIV_WARN;
}

void kiv_logSetModuleName(const char* name) {
  // Every context (one per worker thread) initialises the plug-in again with
  // the same name while other threads log: write only a different name.
  if (name && strncmp(moduleName, name, kModuleNameSize - 1) != 0) {
    strncpy(moduleName, name, kModuleNameSize - 1);
    moduleName[kModuleNameSize - 1] = '\0';
  }
  // One lock for the plug-in's lifetime: a second call must not swap the lock
  // from under a thread that holds it.
  if (!logLock.load(std::memory_order_acquire)) {
    PRLock* lock = PR_NewLock();
    PRLock* expected = nullptr;
    if (lock && !logLock.compare_exchange_strong(expected, lock, std::memory_order_acq_rel))
      PR_DestroyLock(lock);
  }
}

void kiv_logInitModuleName(const char* name) {
  if (strcmp(moduleName, "?") == 0) kiv_logSetModuleName(name);
}

const char* kiv_logGetModuleName() {
  return moduleName;
}

void kiv_logSetDescriptor(int32_t fd) {
  logDescriptor.store(fd, std::memory_order_relaxed);
}

int32_t kiv_logGetDescriptor() {
  return logDescriptor.load(std::memory_order_relaxed);
}

void kiv_logSetLevel(int32_t level) {
  currentLevel.store(level, std::memory_order_relaxed);
}

int32_t kiv_logGetLevel() {
  return currentLevel.load(std::memory_order_relaxed);
}

bool kiv_logEnabled(int32_t level) {
  return level >= currentLevel.load(std::memory_order_relaxed);
}

void kiv_logWrite(int32_t level, int line, const char* file, const char* format, va_list args) {
  // Buffers live on the caller's stack, so threads never share them, and a
  // message written before the lock exists cannot collide with another one.
  char message[kMessageSize];
  char position[kHeaderSize];
  char out[kLineSize];

  PRLock* lock = logLock.load(std::memory_order_acquire);
  if (lock) PR_Lock(lock);

  // vsnprintf cuts a longer message at kMessageSize - 1 bytes.
  if (vsnprintf(message, sizeof message, format, args) < 0) message[0] = '\0';
  snprintf(position, sizeof position, "%s(%d)", baseName(file), line);
  int headerLength =
      snprintf(out, kHeaderSize, "%8.8s:%-18.18s %-5s", moduleName, position, kiv_logLevelName(level));
  out[headerLength] = ' ';
  char* text = out + headerLength + 1;

  const char* piece = message;
  for (;;) {
    const char* end = strchr(piece, '\n');
    size_t n = end ? static_cast<size_t>(end - piece) : strlen(piece);
    memcpy(text, piece, n);
    int fd = logDescriptor.load(std::memory_order_relaxed);
    if (fd >= 0) {
      text[n] = '\n';
      writeLine(fd, out, static_cast<size_t>(text + n + 1 - out));
    } else {
      text[n] = '\0';
      fprintf(stdout, "%s\n", out);
    }
    if (!end) break;
    piece = end + 1;
  }

  if (lock) PR_Unlock(lock);
}

void kiv_logPrint(int32_t level, int line, const char* file, const char* format, ...) {
  va_list args;
  va_start(args, format);
  kiv_logWrite(level, line, file, format, args);
  va_end(args);
}

void kiv_log(int32_t level, int line, const char* file, const char* format, ...) {
  if (!kiv_logEnabled(level)) return;
  va_list args;
  va_start(args, format);
  kiv_logWrite(level, line, file, format, args);
  va_end(args);
}

void kiv_logDump(int32_t level, int line, const char* file, const void* bytes, int32_t count) {
  if (!kiv_logEnabled(level)) return;
  kiv_log(level, line, file, "Dump 0x%016" PRIXPTR " %d", reinterpret_cast<uintptr_t>(bytes), count);

  static const char hex[] = "0123456789abcdef";
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  char buffer[kDumpLineSize];
  for (int32_t offset = 0; offset < count; offset += 16) {
    char* o = buffer + snprintf(buffer, sizeof buffer, "%08x - ", static_cast<unsigned>(offset));
    for (int32_t i = 0; i < 16; i++) {
      if (offset + i < count) {
        unsigned char b = p[offset + i];
        *o++ = hex[b >> 4];
        *o++ = hex[b & 0xf];
      } else {
        *o++ = ' ';
        *o++ = ' ';
      }
    }
    *o++ = ' ';
    *o++ = '-';
    *o++ = ' ';
    for (int32_t i = 0; i < 16; i++) {
      if (offset + i < count) {
        unsigned char b = p[offset + i];
        *o++ = (b >= 0x20 && b <= 0x7f) ? static_cast<char>(b) : '.';
      } else {
        *o++ = ' ';
      }
    }
    *o = '\0';
    kiv_log(level, line, file, "%s", buffer);
  }
}

void kiv_logDumpString(int32_t level, int line, const char* file, const char* string) {
  if (!kiv_logEnabled(level)) return;
  size_t length = strlen(string);
  kiv_log(level, line, file, "Dump string 0x%016" PRIXPTR " %d", reinterpret_cast<uintptr_t>(string),
          static_cast<int>(length));
  char chunk[kDumpChunk + 1];
  for (size_t offset = 0; offset < length; offset += kDumpChunk) {
    size_t n = length - offset < kDumpChunk ? length - offset : kDumpChunk;
    memcpy(chunk, string + offset, n);
    chunk[n] = '\0';
    kiv_log(level, line, file, "%s", chunk);
  }
}
