// A core context with the test-only plug-in loaded, for unit tests that
// call into a real engine. One per test suite.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jsapi.h>

#include "kiv.h"
#include "kivlog.h"

struct KivUnitContext {
  KivRuntimeInfo* info = nullptr;
  KivContext* context = nullptr;
  JSContext* cx = nullptr;

  // Fails the calling test (set-up) when the runtime or the context cannot be made.
  void start() {
    std::vector<std::string> args = {"kiv", "--lib-path", KIV_TEST_PLUGIN_DIR, "-e", ""};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    info = kiv_createRuntimeInfo(static_cast<int>(argv.size()), argv.data());
    ASSERT_NE(info, nullptr);
    context = kiv_createContext(info);
    ASSERT_NE(context, nullptr);
    cx = kiv_getJSContext(context);
    kiv_logSetModuleName("unit");
    kiv_logSetLevel(KIV_WARN);
  }

  void stop() {
    kiv_destroyContext(context);
    kiv_destroyRuntimeInfo(info);
  }
};
