#!/usr/bin/env python3
"""Builds the exif fuzz target with clang (libFuzzer, ASan, UBSan) in
<build>/fuzz-build and runs it on the sample photos: first each sample once
(the broken one included), then mutations for a bounded time.

usage: run_fuzz.py [SECONDS]    (default 60; KIV_FUZZ_SECONDS also sets it)
Exit 77 (skipped) when clang or libFuzzer is not installed.
"""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
SAMPLES = os.path.join(os.environ.get("KIV_TEST_DATA", os.path.join(SOURCE, "tests", "data")), "samples")


def has_libfuzzer():
    if not shutil.which("clang++") or not shutil.which("clang"):
        return False
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "t.cpp")
        with open(src, "w") as f:
            f.write('#include <cstdint>\n#include <cstddef>\nextern "C" int LLVMFuzzerTestOneInput'
                    '(const uint8_t*, size_t) { return 0; }\n')
        return subprocess.run(["clang++", "-fsanitize=fuzzer,address", src, "-o", os.path.join(tmp, "t")],
                              capture_output=True).returncode == 0


def main():
    seconds = int(sys.argv[1] if len(sys.argv) > 1 else os.environ.get("KIV_FUZZ_SECONDS", "60"))
    if not has_libfuzzer():
        print("SKIP: clang with libFuzzer is not installed (Debian: clang libclang-rt-14-dev)")
        return 77
    build = os.path.join(os.environ.get("KIV_BUILD_DIR", os.path.join(SOURCE, "build")), "fuzz-build")
    configure = ["cmake", "-S", SOURCE, "-B", build, "-DCMAKE_C_COMPILER=clang", "-DCMAKE_CXX_COMPILER=clang++",
                 "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DKIV_SANITIZE=ON", "-DKIV_PLUGINS=exif",
                 "-DKIV_EXIF_FUZZ=ON", "-DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link",
                 "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -Wno-unknown-warning-option"]
    for cmd in (configure, ["cmake", "--build", build, "--target", "exif_fuzz", "kiv_exif", "-j6"]):
        proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if proc.returncode != 0:
            sys.stdout.write(proc.stdout.decode("utf-8", "replace")[-6000:])
            print("FAIL: cannot build the fuzz target")
            return 1
    target = os.path.join(build, "bin", "exif_fuzz")
    env = dict(os.environ, KIV_FUZZ_LIB_DIR=os.path.join(build, "lib", "kiv"),
               KIV_FUZZ_SCRIPT=os.path.join(HERE, "fuzz_one.js"),
               # The engine keeps its heap between inputs, which per-input
               # leak checks would take for leaks; the script tests check leaks.
               ASAN_OPTIONS="detect_leaks=0:abort_on_error=0",
               UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
    env.pop("LD_PRELOAD", None)
    samples = sorted(os.path.join(SAMPLES, n) for n in os.listdir(SAMPLES) if n.endswith(".jpg"))
    made = os.path.join(os.path.dirname(SAMPLES), "exif")
    if os.path.isdir(made):
        samples += sorted(os.path.join(made, n) for n in os.listdir(made) if n.endswith(".jpg"))
    with tempfile.TemporaryDirectory(prefix="kiv-fuzz-") as tmp:
        corpus = os.path.join(tmp, "corpus")
        os.mkdir(corpus)
        for s in samples:
            shutil.copy(s, corpus)
        # each sample once: a hang (10 s) or a crash fails
        proc = subprocess.run([target, "-timeout=10", *samples], env=env, cwd=tmp)
        if proc.returncode != 0:
            print("FAIL: a sample crashed or hung the target")
            return 1
        proc = subprocess.run([target, "-timeout=10", "-rss_limit_mb=4096", "-max_len=262144",
                               "-max_total_time=%d" % seconds, "-print_final_stats=1",
                               "-artifact_prefix=" + os.path.join(build, "fuzz-"), corpus], env=env, cwd=tmp)
        if proc.returncode != 0:
            print("FAIL: the fuzzer found a fault; the input is kept in " + build)
            return 1
    print("fuzzing for %d s found no fault" % seconds)
    return 0


if __name__ == "__main__":
    sys.exit(main())
