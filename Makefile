# Thin layer over CMake. `make demo` and `make test` set up a fresh Debian 12
# machine (missing packages), build, then run the demo or the whole suite.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
CTEST_FLAGS ?=

.PHONY: all setup configure build demo test test-asan test-tsan bench install format clean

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

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DKIV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)"

# Threads under ThreadSanitizer: the worker tests (every plug-in from many
# threads at once); TSAN_TESTS widens the set. Only what they run is built.
TSAN_TESTS ?= ^worker
test-tsan: setup
	cmake -S . -B build-tsan -DKIV_TSAN=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build build-tsan -j$(JOBS) --target kiv kiv_modules kiv_io kiv_net kiv_jpeg kiv_exif
	cd build-tsan && ctest --output-on-failure -j$(JOBS) -R '$(TSAN_TESTS)' $(CTEST_FLAGS)

bench: CMAKE_FLAGS += -DCMAKE_BUILD_TYPE=Release
bench: build
	@bash bench/run-all.sh $(BUILD)

install: build
	cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-asan build-tsan
