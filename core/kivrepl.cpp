// The interactive prompt: lines are read with libedit (history, editing),
// gathered until they form a whole statement, run in the global, and the
// result shown with kiv:console's inspect. On a terminal the event loop runs
// while libedit waits for a key, and Ctrl-C drops the line being typed or
// stops the statement running, as other prompts do, instead of ending kiv.
#define KIV_SOURCE "kivrepl"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include <editline/readline.h>

#include <js/CompilationAndEvaluation.h>
#include <js/Conversions.h>
#include <js/Promise.h>
#include <js/PropertyAndElement.h>
#include <js/SourceText.h>
#include <jsapi.h>
#include <jsfriendapi.h>

#include "kivcore.h"

namespace {

const char kHelpText[] =
    ".break    abandon the statement being typed\n"
    ".exit     leave (so does end-of-file, Ctrl-D)\n"
    ".help     this text\n";

// --- Ctrl-C ------------------------------------------------------------------
//
// On a terminal SIGINT sets a flag and wakes the loop through a pipe; while a
// statement runs it also asks the engine to stop the script at its next
// interrupt check, wherever it is (a busy loop too).

volatile sig_atomic_t g_interrupted = 0;
volatile sig_atomic_t g_resized = 0;  // the terminal changed size: libedit is told before the next key
int g_interruptPipe[2] = {-1, -1};
JSContext* volatile g_runningCx = nullptr;  // set while a statement runs
const int kInterrupted = -2;                // readByte: Ctrl-C instead of a byte

void onInterrupt(int) {
  int saved = errno;
  g_interrupted = 1;
  char b = 1;
  ssize_t n = write(g_interruptPipe[1], &b, 1);  // a full pipe has one already
  (void)n;
  if (JSContext* cx = g_runningCx) JS_RequestInterruptCallback(cx);
  errno = saved;
}

void onResize(int) {
  g_resized = 1;
}

void resizeIfAsked() {
  if (g_resized) {
    g_resized = 0;
    rl_resize_terminal();
  }
}

bool interruptCallback(JSContext*) {
  return !(g_interrupted && g_runningCx);
}

// Clears the flag and the bytes the handler wrote.
void takeInterrupt() {
  char buffer[64];
  while (g_interruptPipe[0] >= 0 && read(g_interruptPipe[0], buffer, sizeof buffer) > 0) {
  }
  g_interrupted = 0;
}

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

// The inspector and its options ({ colors } on a terminal that has them).
JS::PersistentRootedValue* g_inspectOptions = nullptr;

// inspect(value) as UTF-8; String(value) when the inspector is missing or fails.
std::string show(JSContext* cx, JS::HandleValue inspect, JS::HandleValue value) {
  JS::RootedValue out(cx, value);
  if (inspect.isObject()) {
    JS::RootedValueArray<2> args(cx);
    args[0].set(value);
    if (g_inspectOptions) args[1].set(*g_inspectOptions);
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

bool tryCompile(JSContext* cx, const std::string& code, unsigned line, JS::MutableHandleScript script) {
  JS::CompileOptions options(cx);
  options.setFileAndLine("repl", line);
  JS::SourceText<mozilla::Utf8Unit> text;
  if (!text.init(cx, code.data(), code.size(), JS::SourceOwnership::Borrowed)) return false;
  script.set(JS::Compile(cx, options, text));
  return script != nullptr;
}

bool isIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// `let|const|var NAME = REST`: the name and what follows "=", or false.
bool splitDeclaration(const std::string& t, std::string* name, std::string* rest) {
  size_t i = 0;
  for (const char* keyword : {"let ", "const ", "var "}) {
    size_t n = strlen(keyword);
    if (t.compare(0, n, keyword) == 0) i = n;
  }
  if (i == 0) return false;
  while (i < t.size() && t[i] == ' ') i++;
  size_t start = i;
  while (i < t.size() && isIdentifierChar(t[i])) i++;
  if (i == start || (t[start] >= '0' && t[start] <= '9')) return false;
  *name = t.substr(start, i - start);
  while (i < t.size() && t[i] == ' ') i++;
  if (i + 1 >= t.size() || t[i] != '=' || t[i + 1] == '=') return false;
  *rest = t.substr(i + 1);
  while (!rest->empty() && (rest->back() == ';' || rest->back() == ' ' || rest->back() == '\n'))
    rest->pop_back();
  return true;
}

// Compiles an entry. A statement starting with "{" is taken as an object
// literal when it is one, as users of other prompts expect. An entry that
// uses await outside a function runs inside an async function (*awaited):
// an expression gives its value, `let|const|var NAME = EXPR` makes NAME a
// global variable, other statements keep their declarations to themselves.
bool compile(JSContext* cx, const std::string& code, unsigned line, JS::MutableHandleScript script,
             bool* awaited) {
  *awaited = false;
  std::string t = trimmed(code);
  if (t.size() > 1 && t.front() == '{' && t.back() != ';') {
    if (tryCompile(cx, "(" + code + ")", line, script)) return true;
    JS_ClearPendingException(cx);
  }
  if (tryCompile(cx, code, line, script)) return true;
  if (code.find("await") == std::string::npos || !JS_IsExceptionPending(cx)) return false;
  JS::RootedValue error(cx);
  JS_GetPendingException(cx, &error);
  JS_ClearPendingException(cx);
  std::vector<std::string> forms;
  std::string name, rest;
  if (splitDeclaration(t, &name, &rest))
    forms.push_back("var " + name + "; (async () => { " + name + " = (\n" + rest + "\n); })()");
  std::string expression = t;
  while (!expression.empty() && expression.back() == ';') expression.pop_back();
  forms.push_back("(async () => (\n" + expression + "\n))()");
  // Statements, the last an expression whose value is the result: the split
  // is tried at each ";" from the end until one compiles.
  int tries = 0;
  for (size_t semi = expression.rfind(';'); semi != std::string::npos && tries < 16; tries++) {
    std::string last = trimmed(expression.substr(semi + 1));
    if (!last.empty())
      forms.push_back("(async () => {\n" + expression.substr(0, semi + 1) + "\nreturn (" + last +
                      "\n); })()");
    if (semi == 0) break;
    semi = expression.rfind(';', semi - 1);
  }
  forms.push_back("(async () => {\n" + code + "\n})()");
  JS::RootedValue last(cx);
  for (const std::string& form : forms) {
    // The wrapper takes the line before the entry's first.
    if (tryCompile(cx, form, line > 1 ? line - 1 : 1, script)) {
      *awaited = true;
      return true;
    }
    if (!JS_GetPendingException(cx, &last)) last.setUndefined();
    JS_ClearPendingException(cx);
  }
  // "await is only valid in async functions" is no answer at a prompt that
  // takes await: the error inside the last wrapper, which holds the entry
  // as it is, points at the real fault.
  JS::RootedObject first(cx, error.isObject() ? &error.toObject() : nullptr);
  JSErrorReport* report = first ? JS_ErrorFromException(cx, first) : nullptr;
  bool awaitError = report && report->message() && strncmp(report->message().c_str(), "await is only valid", 19) == 0;
  JS_SetPendingException(cx, awaitError && !last.isUndefined() ? last : error);
  return false;
}

// For an import declaration, which only modules may have: the dynamic
// import that does the same at the prompt, or "" for other entries.
std::string importHint(const std::string& code) {
  std::string t = trimmed(code);
  if (t.compare(0, 6, "import") != 0 || t.size() < 7 ||
      (t[6] != ' ' && t[6] != '{' && t[6] != '*' && t[6] != '"' && t[6] != '\''))
    return "";
  size_t q = t.find_first_of("\"'");
  size_t end = q == std::string::npos ? q : t.find(t[q], q + 1);
  if (end == std::string::npos) return "";
  std::string specifier = t.substr(q, end - q + 1);
  std::string what = trimmed(t.substr(6, q - 6));
  if (what.size() > 4 && what.compare(what.size() - 4, 4, "from") == 0)
    what = trimmed(what.substr(0, what.size() - 4));
  std::string use;
  if (what.empty())
    use = "await import(" + specifier + ")";
  else if (what.compare(0, 1, "*") == 0 && what.find(" as ") != std::string::npos)
    use = "const " + trimmed(what.substr(what.find(" as ") + 4)) + " = await import(" + specifier + ")";
  else if (isIdentifierChar(what[0]) && what.find_first_of(",{") == std::string::npos)
    use = "const " + what + " = (await import(" + specifier + ")).default";
  else
    use = "const m = await import(" + specifier + "), then m.NAME";
  return "(import declarations are for modules; at the prompt: " + use + ")\n";
}

// A syntax error in an entry, as other prompts show one: the line, a caret
// under where the parser stopped, and the message (no stack: nothing ran).
// "" when the exception is not the parser's.
std::string syntaxErrorText(JSContext* cx, JS::HandleValue e) {
  if (!e.isObject()) return "";
  JS::RootedObject obj(cx, &e.toObject());
  JSErrorReport* report = JS_ErrorFromException(cx, obj);
  if (!report || report->exnType != JSEXN_SYNTAXERR || !report->message()) return "";
  std::string out;
  if (const char16_t* buf = report->linebuf()) {
    size_t n = report->linebufLength();
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) n--;
    JS::RootedString line(cx, JS_NewUCStringCopyN(cx, buf, n));
    JS::UniqueChars text = line ? JS_EncodeStringToUTF8(cx, line) : nullptr;
    if (text) {
      // The caret's column counts characters as the terminal shows them:
      // UTF-16 units, less the second half of each surrogate pair.
      size_t at = std::min(report->tokenOffset(), n), column = 0;
      for (size_t i = 0; i < at; i++)
        if (buf[i] < 0xDC00 || buf[i] > 0xDFFF) column++;
      std::string pad;
      for (size_t i = 0, c = 0; i < n && c < column; i++) {
        if (buf[i] >= 0xDC00 && buf[i] <= 0xDFFF) continue;
        pad += buf[i] == '\t' ? '\t' : ' ';
        c++;
      }
      out = std::string(text.get()) + "\n" + pad + "^\n";
    }
  }
  JS_ClearPendingException(cx);
  return out + "Uncaught SyntaxError: " + report->message().c_str() + "\n";
}

struct Session;
extern Session* g_session;
void keepGoing(KivContext* kc);
bool g_settled = false;
bool onSettled(JSContext* cx, unsigned argc, JS::Value* vp);

// Runs the loop until `promise` settles (or nothing is left that could
// settle it, or the program ends). The prompt's input waits meanwhile.
void awaitPromise(KivContext* kc, JS::HandleObject promise);

void runEntry(KivContext* kc, JS::HandleValue inspect, const std::string& code, unsigned line) {
  JSContext* cx = kc->cx;
  JS::RootedObject global(cx, *kc->global);
  JS::RootedScript script(cx);
  JS::RootedValue result(cx);
  bool awaited = false;
  takeInterrupt();
  if (g_interruptPipe[0] >= 0) g_runningCx = cx;
  bool compiled = compile(cx, code, line, &script, &awaited);
  bool ok = compiled && JS_ExecuteScript(cx, script, &result);
  JS::RootedObject promise(cx, ok && awaited && result.isObject() ? &result.toObject() : nullptr);
  if (promise && JS::IsPromiseObject(promise) && !g_interrupted) awaitPromise(kc, promise);
  g_runningCx = nullptr;
  if (g_interrupted) {
    // stopped by Ctrl-C: running, or waiting for its promise
    JS_ClearPendingException(cx);
    takeInterrupt();
    keepGoing(kc);
    if (!kc->exitCalled) writeOut("Interrupted (Ctrl-C): the statement was stopped\n");
    kiv_drainJobs(kc);
    return;
  }
  if (promise && JS::IsPromiseObject(promise)) {
    JS::PromiseState state = JS::GetPromiseState(promise);
    if (state == JS::PromiseState::Rejected) {
      ok = false;
      JS::RootedValue reason(cx, JS::GetPromiseResult(promise));
      JS_SetPendingException(cx, reason);
    } else if (state == JS::PromiseState::Fulfilled) {
      result = JS::GetPromiseResult(promise);
    } else if (kc->exitCalled) {
      return;
    }
  }
  if (ok) {
    // `_` holds the last result, as in other prompts.
    if (!JS_SetProperty(cx, global, "_", result)) JS_ClearPendingException(cx);
    writeOut(show(cx, inspect, result) + "\n");
  } else if (JS_IsExceptionPending(cx)) {
    JS::RootedValue e(cx);
    JS_GetPendingException(cx, &e);
    JS_ClearPendingException(cx);
    std::string syntax = compiled ? "" : syntaxErrorText(cx, e);
    writeOut((syntax.empty() ? "Uncaught " + show(cx, inspect, e) + "\n" : syntax) + importHint(code));
  } else if (!kc->exitCalled) {
    writeOut("kiv: the statement ended without an exception\n");
  }
  kiv_drainJobs(kc);
}

// One prompt session: the statement being gathered and where input stands.
struct Session {
  KivContext* kc;
  JS::HandleValue inspect;
  JS::HandleObject onInput;  // the loop's callback for standard input; null off a terminal
  std::string history;
  std::string buffer;
  unsigned line = 1, start = 1;
  bool dropLine = false;         // Ctrl-C ended the line being typed
  bool interruptedIdle = false;  // ... and the one before was empty too

  const char* prompt() const { return buffer.empty() ? "> " : "... "; }

  // One line of input (null at end-of-file); false when the session ends.
  bool feed(const char* input) {
    JSContext* cx = kc->cx;
    if (!input) return false;
    if (dropLine) {
      // Ctrl-C drops what is being typed; on an empty prompt it says how to
      // leave, and a second one in a row leaves, as Node's prompt does.
      dropLine = false;
      bool empty = buffer.empty() && trimmed(input).empty();
      buffer.clear();
      if (!empty) {
        interruptedIdle = false;
        return true;
      }
      if (interruptedIdle) return false;
      interruptedIdle = true;
      writeOut("(To exit, press Ctrl+C again or Ctrl+D or type .exit)\n");
      return true;
    }
    interruptedIdle = false;
    std::string text = input;
    std::string command = trimmed(text);
    if (!command.empty()) {
      add_history(text.c_str());
      // Saved at once: a signal that ends kiv keeps what was typed.
      if (!history.empty()) write_history(history.c_str());
    }
    if (command == ".exit") return false;
    if (command == ".help") {
      writeOut(kHelpText);
      return true;
    }
    if (command == ".break") {
      buffer.clear();
      return true;
    }
    if (buffer.empty()) {
      if (command.empty()) {
        line++;
        return true;
      }
      start = line;
    }
    buffer += text;
    buffer += '\n';
    line++;
    JS::RootedObject global(cx, *kc->global);
    bool whole = JS_Utf8BufferIsCompilableUnit(cx, global, buffer.data(), buffer.size());
    JS_ClearPendingException(cx);
    if (!whole) return true;
    std::string code;
    code.swap(buffer);
    runEntry(kc, inspect, code, start);
    return true;
  }
};

Session* g_session = nullptr;
bool g_inputReady = false;

// An exception a timer or callback did not catch is shown, but at the prompt
// it does not end the session.
void keepGoing(KivContext* kc) {
  if (!kc->exitCalled) kc->failed = false;
}

// The loop's callback for readable standard input: the loop pauses so that
// libedit can read.
bool onReadable(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  args.rval().setUndefined();
  g_inputReady = true;
  if (g_session) g_session->kc->loopPaused = true;
  return true;
}

// Standard input joins the loop's wait with `callback`, or leaves it (null).
bool watchInput(KivContext* kc, JS::HandleObject callback) {
  if (!callback) {
    kiv_unwatch(kc, STDIN_FILENO);
    return true;
  }
  return kiv_watch(kc, STDIN_FILENO, 1 /* READ */, callback, true);
}

bool onSettled(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  args.rval().setUndefined();
  g_settled = true;
  if (g_session) g_session->kc->loopPaused = true;
  return true;
}

void awaitPromise(KivContext* kc, JS::HandleObject promise) {
  JSContext* cx = kc->cx;
  JSFunction* fn = JS_NewFunction(cx, onSettled, 1, 0, "settled");
  JS::RootedObject settled(cx, fn ? JS_GetFunctionObject(fn) : nullptr);
  // The reaction also marks a rejection as handled: it is shown as the result.
  if (!settled || !JS::AddPromiseReactions(cx, promise, settled, settled)) {
    JS_ClearPendingException(cx);
    return;
  }
  Session* session = g_session;
  bool terminal = session && session->onInput;
  // While the statement waits, keys wait too; and a promise nothing can
  // settle any more lets the loop run dry instead of hanging the prompt.
  if (terminal) watchInput(kc, nullptr);
  while (JS::GetPromiseState(promise) == JS::PromiseState::Pending && !kc->exitCalled) {
    g_settled = false;
    kiv_runLoop(kc);
    kc->loopPaused = false;
    keepGoing(kc);
    if (!g_settled) break;  // the loop ran dry: nothing can settle it now
  }
  kiv_drainJobs(kc);
  if (terminal) watchInput(kc, session->onInput);
}

// --- completion of names (Tab) ---------------------------------------------

std::vector<std::string> g_matches;
size_t g_nextMatch = 0;

bool isIdentifier(const std::string& s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  for (char c : s)
    if (!isIdentifierChar(c)) return false;
  return true;
}

// The own names of obj and of its prototypes that begin with `prefix`.
void collectNames(JSContext* cx, JS::HandleObject start, const std::string& prefix,
                  std::vector<std::string>* out) {
  JS::RootedObject obj(cx, start);
  for (int depth = 0; obj && depth < 32; depth++) {
    JS::RootedIdVector ids(cx);
    if (!js::GetPropertyKeys(cx, obj, JSITER_OWNONLY | JSITER_HIDDEN, &ids)) break;
    for (size_t i = 0; i < ids.length(); i++) {
      if (!ids[i].isString()) continue;
      JS::RootedString name(cx, ids[i].toString());
      JS::UniqueChars bytes = JS_EncodeStringToUTF8(cx, name);
      if (!bytes) break;
      std::string n = bytes.get();
      if (n.compare(0, prefix.size(), prefix) == 0 && isIdentifier(n)) out->push_back(n);
    }
    if (!JS_GetPrototype(cx, obj, &obj)) break;
  }
  JS_ClearPendingException(cx);
}

// Candidates for `text` ("name" or "a.b.prefix"). Only data properties and
// kiv's lazy globals are followed, so completing runs no getter of the script's.
std::vector<std::string> completions(KivContext* kc, const std::string& text) {
  JSContext* cx = kc->cx;
  std::vector<std::string> out;
  size_t dot = text.rfind('.');
  std::string base = dot == std::string::npos ? "" : text.substr(0, dot);
  std::string prefix = dot == std::string::npos ? text : text.substr(dot + 1);
  JS::RootedObject global(cx, *kc->global);
  JS::RootedObject obj(cx, global);
  size_t at = 0;
  while (!base.empty() && at <= base.size()) {
    size_t end = base.find('.', at);
    if (end == std::string::npos) end = base.size();
    std::string part = base.substr(at, end - at);
    if (!isIdentifier(part)) return out;
    JS::RootedValue v(cx);
    bool found = false;
    // Global let and const first, then the object and its prototypes.
    JS::RootedObject holder(cx, at == 0 ? JS_GlobalLexicalEnvironment(global) : nullptr);
    JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx);
    if (holder && JS_GetOwnPropertyDescriptor(cx, holder, part.c_str(), &desc) && desc.isSome() &&
        desc->hasValue()) {
      v = desc->value();
      found = true;
    }
    for (JS::RootedObject o(cx, obj); !found && o;) {
      if (!JS_GetOwnPropertyDescriptor(cx, o, part.c_str(), &desc)) break;
      if (desc.isSome()) {
        if (!desc->hasValue()) {
          // An accessor is not run, unless it only loads a lazy global.
          if (!desc->hasGetter() || !kiv_isLazyGlobalGetter(desc->getter()) ||
              !JS_GetProperty(cx, o, part.c_str(), &v))
            break;
        } else {
          v = desc->value();
        }
        found = true;
      } else if (!JS_GetPrototype(cx, o, &o)) {
        break;
      }
    }
    JS_ClearPendingException(cx);
    if (!found || !v.isObject()) return out;
    obj = &v.toObject();
    at = end + 1;
  }
  if (base.empty()) {
    JS::RootedObject lexical(cx, JS_GlobalLexicalEnvironment(global));
    if (lexical) {
      JS::RootedIdVector ids(cx);
      if (js::GetPropertyKeys(cx, lexical, JSITER_OWNONLY | JSITER_HIDDEN, &ids)) {
        for (size_t i = 0; i < ids.length(); i++) {
          if (!ids[i].isString()) continue;
          JS::RootedString name(cx, ids[i].toString());
          JS::UniqueChars bytes = JS_EncodeStringToUTF8(cx, name);
          if (bytes && strncmp(bytes.get(), prefix.c_str(), prefix.size()) == 0) out.push_back(bytes.get());
        }
      }
      JS_ClearPendingException(cx);
    }
  }
  collectNames(cx, obj, prefix, &out);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  for (std::string& m : out) m = (base.empty() ? "" : base + ".") + m;
  return out;
}

char* nextMatch(const char* text, int state) {
  if (state == 0) {
    g_matches = g_session ? completions(g_session->kc, text) : std::vector<std::string>();
    g_nextMatch = 0;
  }
  return g_nextMatch < g_matches.size() ? strdup(g_matches[g_nextMatch++].c_str()) : nullptr;
}

char** complete(const char* text, int, int) {
  rl_attempted_completion_over = 1;  // no file names
  rl_completion_append_character = '\0';
  return rl_completion_matches(text, nextMatch);
}

int readByte() {
  for (;;) {
    resizeIfAsked();
    unsigned char c;
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) {
      if (g_interrupted) return kInterrupted;
      continue;
    }
    return -1;
  }
}

// Ctrl-C at the prompt: the line ends here and feed() drops it.
int interruptLine() {
  takeInterrupt();
  if (g_session) g_session->dropLine = true;
  writeOut("^C");
  return '\n';
}

// The loop's callback for the interrupt pipe: the prompt or the statement
// waiting on the loop looks at the flag.
bool onInterruptPipe(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  args.rval().setUndefined();
  if (g_session && g_interrupted) g_session->kc->loopPaused = true;
  return true;
}

// libedit's character source on a terminal: while nothing is typed the
// event loop runs (timers, descriptors, promise jobs), so the prompt never
// stalls the rest of the program. Returns a code point (UTF-8 decoded), or
// -1 at end-of-file or when the program is ending.
int replGetc(FILE*) {
  Session* session = g_session;
  if (session && session->onInput) {
    KivContext* kc = session->kc;
    for (;;) {
      if (g_interrupted) return interruptLine();
      struct pollfd pfd = {STDIN_FILENO, POLLIN, 0};
      if (poll(&pfd, 1, 0) > 0) break;
      g_inputReady = false;
      kiv_runLoop(kc);
      kc->loopPaused = false;
      keepGoing(kc);
      if (kc->exitCalled) return -1;
      if (g_interrupted) continue;
      // The loop ran dry (the input watch is gone): read blocking.
      if (!g_inputReady) break;
    }
  }
  int c = readByte();
  if (c == kInterrupted) return interruptLine();
  if (c < 0x80) return c;
  int need = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  uint32_t cp = static_cast<uint32_t>(c) & (0x3Fu >> need);
  for (int i = 0; i < need; i++) {
    int t = readByte();
    if (t < 0 || (t & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (static_cast<uint32_t>(t) & 0x3F);
  }
  return need ? static_cast<int>(cp) : 0xFFFD;
}

// A line from a pipe or a file, its bytes as they are (libedit off a
// terminal decodes in the process's locale, "C" here, which dropped every
// character beyond ASCII); null at end-of-file. The caller frees it.
char* readPipedLine() {
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t n = getline(&line, &capacity, stdin);
  if (n < 0) {
    free(line);
    return nullptr;
  }
  if (n > 0 && line[n - 1] == '\n') line[n - 1] = '\0';
  return line;
}

}  // namespace

int kiv_runRepl(KivContext* kc) {
  JSContext* cx = kc->cx;
  bool terminal = isatty(STDIN_FILENO);
  JS::RootedValue inspect(cx), colorsFor(cx), colors(cx);
  JS::RootedObject console(cx);
  if (kiv_importBuiltin(kc, "kiv:console", &console)) {
    JS_GetProperty(cx, console, "inspect", &inspect);
    // Colours as console.log has them on standard output.
    JS::RootedValueArray<1> fd(cx);
    fd[0].setInt32(STDOUT_FILENO);
    if (terminal && JS_GetProperty(cx, console, "colorsFor", &colorsFor) && colorsFor.isObject())
      JS_CallFunctionValue(cx, nullptr, colorsFor, fd, &colors);
  }
  JS_ClearPendingException(cx);
  JS::RootedObject options(cx, JS_NewPlainObject(cx));
  if (options) JS_SetProperty(cx, options, "colors", colors);
  JS_ClearPendingException(cx);
  JS::PersistentRootedValue inspectOptions(cx, options ? JS::ObjectValue(*options) : JS::UndefinedValue());
  g_inspectOptions = &inspectOptions;

  // Characters beyond ASCII are shown and edited in the terminal's encoding
  // (before libedit starts, which reads the locale once).
  if (terminal && (!setlocale(LC_CTYPE, "") || !strstr(nl_langinfo(CODESET), "UTF-8")))
    setlocale(LC_CTYPE, "C.UTF-8");
  JS::RootedObject onInput(cx);
  if (terminal) {
    JSFunction* fn = JS_NewFunction(cx, onReadable, 1, 0, "replInput");
    if (fn) onInput = JS_GetFunctionObject(fn);
    JS_ClearPendingException(cx);
  }
  Session session{kc, inspect, onInput, historyPath()};
  g_session = &session;
  // Set before libedit starts, which takes the character source then.
  if (terminal) {
    rl_getc_function = replGetc;
    rl_attempted_completion_function = complete;
  }
  // Ctrl-C is the prompt's own (libedit's handler would pass it on to the
  // default, which ends kiv). A kiv started with it ignored keeps ignoring it.
  // libedit then leaves every signal alone, so a new terminal size is the
  // prompt's to pass on too.
  struct sigaction before {
  }, beforeResize{};
  bool catching = false;
  if (terminal && onInput && sigaction(SIGINT, nullptr, &before) == 0 && before.sa_handler != SIG_IGN &&
      pipe2(g_interruptPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    JSFunction* fn = JS_NewFunction(cx, onInterruptPipe, 1, 0, "replInterrupt");
    JS::RootedObject callback(cx, fn ? JS_GetFunctionObject(fn) : nullptr);
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    if (callback && kiv_watch(kc, g_interruptPipe[0], 1 /* READ */, callback, false) &&
        JS_AddInterruptCallback(cx, interruptCallback) && sigaction(SIGINT, &sa, nullptr) == 0) {
      rl_catch_signals = 0;
      catching = true;
      struct sigaction resize {};
      resize.sa_handler = onResize;
      sigemptyset(&resize.sa_mask);
      sigaction(SIGWINCH, &resize, &beforeResize);
    }
    JS_ClearPendingException(cx);
  }
  using_history();
  stifle_history(1000);
  if (!session.history.empty()) read_history(session.history.c_str());

  if (terminal) {
    writeOut(std::string("kiv ") + KIV_VERSION + ". Type \".help\" for help, \".exit\" to leave.\n");
    if (!onInput || !watchInput(kc, onInput)) kiv_reportPending(cx);
  }

  // From a pipe or a file, what the statements left waiting runs at
  // end-of-file (not after .exit); on a terminal it has run all along.
  for (;;) {
    char* input = terminal ? readline(session.prompt()) : readPipedLine();
    bool more = session.feed(input);
    bool exitCommand = input != nullptr;
    free(input);
    keepGoing(kc);
    if (kc->exitCalled) break;
    if (!more) {
      if (terminal && !exitCommand) writeOut("\n");
      if (exitCommand || terminal)
        kc->exitCalled = true;
      else
        kiv_runLoop(kc);
      break;
    }
  }
  if (catching) {
    sigaction(SIGINT, &before, nullptr);
    sigaction(SIGWINCH, &beforeResize, nullptr);
    kiv_unwatch(kc, g_interruptPipe[0]);
  }
  g_session = nullptr;
  g_inspectOptions = nullptr;
  return 0;
}
