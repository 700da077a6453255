# The two commands of the README:
#   make run   installs what is missing, builds, and starts the program from build/bin
#   make test  installs what is missing, builds, and runs every test (plain and sanitized builds)
#              and each fuzzer for FUZZ_SECONDS
# The build folders lie side by side: build/ (preset default), build-asan/ and build-fuzz/;
# clean also removes build-windows/, the folder of a Windows build.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

.PHONY: run test deps build build-asan build-fuzz test-default test-asan bench fuzz clean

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

run: build
	build/bin/qel-project-manager

test-default: build
	ctest --preset default -j $(JOBS)

test-asan: build-asan
	ctest --preset asan -j $(JOBS)

# Each libFuzzer harness for FUZZ_SECONDS on its seed corpus (fuzz/run.sh).
fuzz: build-fuzz
	fuzz/run.sh $(FUZZ_SECONDS)

test: test-default test-asan fuzz

bench: build
	bench/run.sh

clean:
	rm -rf build build-asan build-fuzz build-windows
