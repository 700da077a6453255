# The two commands of the README:
#   make run   installs what is missing, builds, and starts the program from build/bin
#   make test  installs what is missing, builds, and runs every test (plain and sanitized builds,
#              the Windows build under Wine) and each fuzzer for FUZZ_SECONDS
# The build folders lie side by side: build/ (preset default), build-asan/, build-fuzz/ and
# build-windows/ (preset windows: the Windows programs, and their tests under Wine).
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

.PHONY: run test deps build build-asan build-fuzz windows test-default test-asan test-windows \
	bench fuzz clean

deps:
	@scripts/install-deps.sh

build: deps
	@cmake --preset default >/dev/null
	@cmake --build --preset default -j $(JOBS)

build-asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)

build-fuzz: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)

# The Windows programs (build-windows/bin/qel-databank.exe, redodo.exe) and their tests.
windows: deps
	@cmake --preset windows >/dev/null
	@cmake --build --preset windows -j $(JOBS)

run: build
	build/bin/qel-project-manager

test-default: build
	ctest --preset default -j $(JOBS)

test-asan: build-asan
	ctest --preset asan -j $(JOBS)

# Every test binary of the Windows build runs under Wine, in the build's own prefix.
test-windows: windows
	ctest --preset windows -j $(JOBS)

# Each libFuzzer harness for FUZZ_SECONDS on its seed corpus (fuzz/run.sh).
fuzz: build-fuzz
	fuzz/run.sh $(FUZZ_SECONDS)

test: test-default test-asan test-windows fuzz

bench: build
	bench/run.sh

clean:
	rm -rf build build-asan build-fuzz build-windows
