// The interactive prompt: lines are read with libedit (history, editing),
// gathered until they form a whole statement, run in the global, and the
// result shown with kiv:util's inspect.
#define KIV_SOURCE "kivrepl"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <editline/readline.h>

#include <js/CompilationAndEvaluation.h>
#include <js/Conversions.h>
#include <js/PropertyAndElement.h>
#include <js/SourceText.h>
#include <jsapi.h>

#include "kivcore.h"

namespace {

const char kHelpText[] =
    ".break    abandon the statement being typed\n"
    ".exit     leave (so does end-of-file, Ctrl-D)\n"
    ".help     this text\n";

std::string historyPath() {
  if (const char* p = getenv("KIV_REPL_HISTORY")) return p;  // empty: no history
  const char* home = getenv("HOME");
  return home && *home == '/' ? std::string(home) + "/.kiv_repl_history" : "";
}

std::string trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

void writeOut(const std::string& text) {
  fwrite(text.data(), 1, text.size(), stdout);
  fflush(stdout);
}

// inspect(value) as UTF-8; String(value) when the inspector is missing or fails.
std::string show(JSContext* cx, JS::HandleValue inspect, JS::HandleValue value) {
  JS::RootedValue out(cx, value);
  if (inspect.isObject()) {
    JS::RootedValueArray<1> args(cx);
    args[0].set(value);
    if (!JS_CallFunctionValue(cx, nullptr, inspect, args, &out)) {
      JS_ClearPendingException(cx);
      out = value;
    }
  }
  JS::RootedString s(cx, JS::ToString(cx, out));
  if (!s) {
    JS_ClearPendingException(cx);
    return "<value that cannot be shown>";
  }
  JS::UniqueChars bytes = JS_EncodeStringToUTF8(cx, s);
  if (!bytes) {
    JS_ClearPendingException(cx);
    return "<value that cannot be shown>";
  }
  return bytes.get();
}

// A statement starting with "{" is taken as an object literal when it is
// one, as users of other prompts expect ("{ a: 1 }" shows the object).
bool compile(JSContext* cx, const std::string& code, unsigned line, JS::MutableHandleScript script) {
  std::string t = trimmed(code);
  if (t.size() > 1 && t.front() == '{' && t.back() != ';') {
    std::string wrapped = "(" + code + ")";
    JS::CompileOptions options(cx);
    options.setFileAndLine("repl", line);
    JS::SourceText<mozilla::Utf8Unit> text;
    if (text.init(cx, wrapped.data(), wrapped.size(), JS::SourceOwnership::Borrowed)) {
      script.set(JS::Compile(cx, options, text));
      if (script) return true;
    }
    JS_ClearPendingException(cx);
  }
  JS::CompileOptions options(cx);
  options.setFileAndLine("repl", line);
  JS::SourceText<mozilla::Utf8Unit> text;
  if (!text.init(cx, code.data(), code.size(), JS::SourceOwnership::Borrowed)) return false;
  script.set(JS::Compile(cx, options, text));
  return script != nullptr;
}

void runEntry(KivContext* kc, JS::HandleValue inspect, const std::string& code, unsigned line) {
  JSContext* cx = kc->cx;
  JS::RootedObject global(cx, *kc->global);
  JS::RootedScript script(cx);
  JS::RootedValue result(cx);
  bool ok = compile(cx, code, line, &script) && JS_ExecuteScript(cx, script, &result);
  if (ok) {
    // `_` holds the last result, as in other prompts.
    if (!JS_SetProperty(cx, global, "_", result)) JS_ClearPendingException(cx);
    writeOut(show(cx, inspect, result) + "\n");
  } else if (JS_IsExceptionPending(cx)) {
    JS::RootedValue e(cx);
    JS_GetPendingException(cx, &e);
    JS_ClearPendingException(cx);
    writeOut("Uncaught " + show(cx, inspect, e) + "\n");
  } else {
    writeOut("kiv: the statement ended without an exception\n");
  }
  kiv_drainJobs(kc);
}

}  // namespace

int kiv_runRepl(KivContext* kc) {
  JSContext* cx = kc->cx;
  JS::RootedObject global(cx, *kc->global);
  JS::RootedValue inspect(cx);
  JS::RootedObject util(cx);
  if (kiv_importBuiltin(kc, "kiv:util", &util))
    JS_GetProperty(cx, util, "inspect", &inspect);
  JS_ClearPendingException(cx);

  bool terminal = isatty(STDIN_FILENO);
  std::string history = historyPath();
  using_history();
  stifle_history(1000);
  if (!history.empty()) read_history(history.c_str());
  if (terminal) writeOut(std::string("kiv ") + KIV_VERSION + ". Type \".help\" for help, \".exit\" to leave.\n");

  std::string buffer;
  unsigned line = 1, start = 1;
  while (!kiv_stopping(kc)) {
    char* input = readline(buffer.empty() ? "> " : "... ");
    if (!input) {
      if (terminal) writeOut("\n");
      break;
    }
    std::string text = input;
    free(input);
    std::string command = trimmed(text);
    if (!command.empty()) {
      add_history(text.c_str());
      // Saved at once: a signal that ends kiv keeps what was typed.
      if (!history.empty()) write_history(history.c_str());
    }
    if (command == ".exit") break;
    if (command == ".help") {
      writeOut(kHelpText);
      continue;
    }
    if (command == ".break") {
      buffer.clear();
      continue;
    }
    if (buffer.empty()) {
      if (command.empty()) {
        line++;
        continue;
      }
      start = line;
    }
    buffer += text;
    buffer += '\n';
    line++;
    bool whole = JS_Utf8BufferIsCompilableUnit(cx, global, buffer.data(), buffer.size());
    JS_ClearPendingException(cx);
    if (!whole) continue;
    runEntry(kc, inspect, buffer, start);
    buffer.clear();
  }
  return 0;
}
