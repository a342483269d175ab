# Thin layer over CMake. `make demo` and `make test` set up a fresh Debian 12
# machine (missing packages), build, then run the demo or the whole suite.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
CTEST_FLAGS ?=

.PHONY: all setup configure build demo test test-asan test-tsan fuzz bench install format format-scripts lint clean

all: build

setup:
	@bash scripts/setup.sh

configure: setup
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j$(JOBS)

demo: build
	@bash examples/demo.sh $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS) $(CTEST_FLAGS)

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer. A
# test that failed only because LeakSanitizer's tracer crashed at exit (a
# fault of the tool) runs again, twice at the most: see scripts/ctest-sanitized.py.
test-asan:
	$(MAKE) build BUILD=build-asan CMAKE_FLAGS="-DKIV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)"
	cd build-asan && /usr/bin/python3 ../scripts/ctest-sanitized.py -j$(JOBS) $(CTEST_FLAGS)

# Threads under ThreadSanitizer: the worker tests (every plug-in from many
# threads at once); TSAN_TESTS widens the set. Only what they run is built.
TSAN_TESTS ?= ^worker
test-tsan: setup
	cmake -S . -B build-tsan -DKIV_TSAN=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build build-tsan -j$(JOBS) --target kiv kiv_modules kiv_io kiv_net kiv_jpeg kiv_exif
	cd build-tsan && ctest --output-on-failure -j$(JOBS) -R '$(TSAN_TESTS)' $(CTEST_FLAGS)

# The seeded JS API fuzzer under the sanitizers, for FUZZ_SECONDS (default an hour),
# from FUZZ_SEED on.
FUZZ_SECONDS ?= 3600
FUZZ_SEED ?= 1
fuzz:
	$(MAKE) build BUILD=build-asan CMAKE_FLAGS="-DKIV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)"
	/usr/bin/python3 tests/fuzz/run_api_fuzz.py --kiv build-asan/bin/kiv --seconds $(FUZZ_SECONDS) --seed $(FUZZ_SEED)

# Benchmarks build their own optimised tree, leaving build/ as it is.
BENCH_BUILD ?= build-release
bench:
	$(MAKE) build BUILD=$(BENCH_BUILD) CMAKE_FLAGS="-DCMAKE_BUILD_TYPE=Release -DKIV_BUILD_TESTS=OFF $(CMAKE_FLAGS)"
	@bash bench/run-all.sh $(BENCH_BUILD)

install: build
	cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))

format:
	clang-format -i $$(git ls-files '*.c' '*.cpp' '*.h')

# Scripts: clang-format for JavaScript (same .clang-format), black for Python.
# Not yet applied to the tree: it rewrites nearly every script at once.
format-scripts:
	clang-format -i $$(git ls-files '*.js' '*.mjs')
	black -q -l 110 $$(git ls-files '*.py')

# clang-tidy with .clang-tidy over the sources of the runtime and plug-ins.
lint:
	cmake -S . -B $(BUILD) -DCMAKE_EXPORT_COMPILE_COMMANDS=ON $(CMAKE_FLAGS)
	git ls-files 'support/*.cpp' 'core/*.cpp' 'launcher/*.cpp' 'io/*.cpp' 'net/*.cpp' 'jpeg/*.cpp' 'exif/*.cpp' | \
	  xargs -P $(JOBS) -n 1 clang-tidy -p $(BUILD) --quiet --extra-arg=-Wno-unknown-warning-option

clean:
	rm -rf build build-asan build-tsan build-release
