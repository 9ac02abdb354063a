# make run   - install what is missing, build, start Inkhaven
# make test  - install what is missing, build, run every test suite
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all setup configure build test run asan tsan fuzz clean windows windows-test windows-zip i386-test thread-safety naming

all: build

setup:
	@bash scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: build
	@$(BUILD)/shell/inkhaven $(ARGS)

# The unit tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
asan: setup
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DINKHAVEN_SANITIZE=ON -DINKHAVEN_BENCH=OFF > /dev/null
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# The press tests once more under ThreadSanitizer (the machine's threads and locks);
# the fake press on the far end of their serial line is the normal build's program.
# The fuzz targets with their own random-edit drivers, under the sanitizers.
fuzz: setup
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DINKHAVEN_SANITIZE=ON -DINKHAVEN_BENCH=OFF > /dev/null
	@cmake --build build-asan -j $(JOBS) --target extract_fuzz dem_fuzz
	@build-asan/extract_fuzz -seconds=60
	@build-asan/dem_fuzz -seconds=30

tsan: build
	@cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DINKHAVEN_TSAN=ON -DINKHAVEN_BENCH=OFF \
	  -DINKHAVEN_TEST_PROGRAM=$(abspath $(BUILD))/shell/inkhaven > /dev/null
	@cmake --build build-tsan -j $(JOBS) --target test_press
	@cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ./test_press --gtest_brief=1

# The lock annotations of common, press, jobs and app checked by Clang's
# -Wthread-safety as errors; compiles only, builds nothing.
thread-safety: configure
	@bash scripts/setup.sh --clang
	@bash scripts/thread-safety.sh $(BUILD) 2

# The naming conventions of .clang-tidy checked by clang-tidy 16 over the
# Linux sources of src and shell; analyses only, builds nothing.
naming: configure
	@bash scripts/setup.sh --clang
	@bash scripts/naming.sh $(BUILD) $(JOBS)

# The shipped 32-bit Windows program, cross-built with MinGW-w64: build-win32/shell/inkhaven.exe.
windows:
	@bash scripts/setup.sh --windows
	@cmake -S . -B build-win32 -G Ninja -DCMAKE_BUILD_TYPE=Release -DINKHAVEN_BENCH=OFF \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake > /dev/null
	@cmake --build build-win32 -j $(JOBS) --target inkhaven

# The same sources for 64-bit Windows, their tests and the program run under Wine
# (this kernel runs no 32-bit programs), plus the Linux program they talk to.
windows-test: configure
	@bash scripts/setup.sh --windows
	@cmake --build $(BUILD) -j $(JOBS) --target inkhaven
	@bash scripts/windows-test.sh $(BUILD) build-win64

# The release a shop unpacks: build-win32/Inkhaven-<version>-win32.zip.
windows-zip: windows
	@cmake --build build-win32 -j $(JOBS) --target windows-zip

# The library, its suites and the library's subcommands as a static 32-bit
# Linux build under qemu-i386, with the DEM bytes against this build's
# (scripts/i386-test.sh); the press tests' fake press is this build's program.
i386-test: configure
	@bash scripts/setup.sh --i386
	@cmake --build $(BUILD) -j $(JOBS) --target inkhaven
	@bash scripts/i386-test.sh $(BUILD) build-i386

clean:
	rm -rf $(BUILD) build-asan build-tsan build-win32 build-win64 build-i386
