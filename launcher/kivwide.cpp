// UTF-8 command line to UTF-16 and back, and the argument block.
#include "kivwide.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include <prmem.h>

#include "kiv.h"
#include "kivutf8.h"

// On failure `out` keeps the arguments converted before the bad one, so its size is that
// argument's zero-based index, which kiv_launch prints.
bool kiv_wideArguments(int argc, char** argv, std::vector<std::u16string>* out) {
  out->clear();
  for (int a = 0; a < argc; a++) {
    const auto* b = reinterpret_cast<const uint8_t*>(argv[a]);
    size_t n = strlen(argv[a]);
    std::u16string units;
    for (size_t i = 0; i < n;) {
      uint32_t cp;
      size_t len = kiv_utf8Decode(b + i, n - i, &cp);
      if (len == 0) return false;
      if (cp >= 0x10000) {
        // U+1F600 leaves 0xF600 here: the high ten bits, 0x3D, give 0xD83D and the low ten, 0x200,
        // give 0xDE00.
        cp -= 0x10000;
        units += char16_t(0xD800 + (cp >> 10));
        units += char16_t(0xDC00 + (cp & 0x3FF));
      } else {
        units += char16_t(cp);
      }
      i += len;
    }
    out->push_back(std::move(units));
  }
  return true;
}

// After a 0 result dst may hold a partial string without terminator. An empty string answers 1, so
// 0 always means failure.
size_t kiv_wideToUtf8(const std::u16string& src, char* dst, size_t capacity) {
  size_t w = 0;
  auto put = [&](uint8_t byte) {
    if (w >= capacity) return false;
    dst[w++] = static_cast<char>(byte);
    return true;
  };
  for (size_t i = 0; i < src.size(); i++) {
    uint32_t u = src[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < src.size() && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF) {
      // The increment consumes the low surrogate, so the loop does not meet it again as a lone
      // one.
      u = 0x10000 + ((u - 0xD800) << 10) + (src[++i] - 0xDC00u);
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      return 0;
    }
    unsigned char bytes[4];
    size_t count = kiv_utf8Encode(u, bytes);
    bool ok = true;
    for (size_t k = 0; ok && k < count; k++) ok = put(bytes[k]);
    if (!ok) return 0;
  }
  return put(0) ? w : 0;
}

// A surrogate pair needs 4 bytes for its 2 units, within the 6 granted.
size_t kiv_argumentRoom(const std::u16string& arg) {
  return 3 * arg.size() + 1;
}

char** kiv_buildArgumentBlock(const std::vector<std::u16string>& args) {
  size_t size = sizeof(char*) * args.size();
  for (const std::u16string& a : args) size += kiv_argumentRoom(a);
  // With no arguments one byte is still requested, so null can only mean a failed allocation.
  auto* block = static_cast<char**>(PR_Malloc(size ? size : 1));
  if (!block) return nullptr;
  char* at = reinterpret_cast<char*>(block + args.size());
  for (size_t i = 0; i < args.size(); i++) {
    size_t written = kiv_wideToUtf8(args[i], at, kiv_argumentRoom(args[i]));
    if (written == 0) {
      PR_Free(block);
      return nullptr;
    }
    block[i] = at;
    // Advances by the bytes used, not the room granted: "é" has room for 4 but takes 3, and the
    // slack collects at the block's end.
    at += written;
  }
  return block;
}

int kiv_launch(int argc, char** argv) {
  std::vector<std::u16string> wide;
  if (!kiv_wideArguments(argc, argv, &wide)) {
    // The arguments converted stop at the first that is not UTF-8.
    fprintf(stderr, "kiv: argument %zu is not UTF-8 (kiv takes its command line as UTF-8)\n", wide.size());
    return 1;
  }
  char** block = kiv_buildArgumentBlock(wide);
  if (!block) return 1;
  KivRuntimeInfo* info = kiv_createRuntimeInfo(static_cast<int>(wide.size()), block);
  // Released whether or not the info was created; `block` must not be read below.
  PR_Free(block);
  if (!info) return 1;
  KivContext* context = kiv_createContext(info);
  if (!context) {
    kiv_destroyRuntimeInfo(info);
    return 1;
  }
  kiv_run(info, context);
  kiv_runHooks(info, context);
  // The status is read while the context still exists, after the hooks have run.
  int status = kiv_exitStatus(context);
  kiv_destroyContext(context);
  kiv_destroyRuntimeInfo(info);
  return status;
}
