# The two commands of the README:
#   make run   installs what running needs, builds the three programs, and starts the program
#              from build/bin
#   make test  installs what testing needs too, builds everything, and runs every test (plain
#              and sanitized builds, the Windows build under Wine) and each fuzzer for
#              FUZZ_SECONDS
# And the install:
#   make install     the three programs into PREFIX (default ~/.local)
#   make uninstall   removes them again (PREFIX/share/qel-project-manager/uninstall.cmake)
# The build folders lie side by side: build/ (preset default), build-asan/, build-fuzz/ and
# build-windows/ (preset windows: the Windows programs, and their tests under Wine).
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
PREFIX ?= $(HOME)/.local

.PHONY: run test deps deps-run programs build build-asan build-fuzz windows test-default \
        test-asan test-windows bench fuzz install uninstall clean

deps-run:
	@scripts/install-deps.sh run

deps:
	@scripts/install-deps.sh test

# The three programs alone, without the tests and the benchmarks (and what they need).
programs: deps-run
	@cmake --preset default -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_BENCH=OFF >/dev/null
	@cmake --build --preset default -j $(JOBS)

build: deps
	@cmake --preset default >/dev/null
	@cmake --build --preset default -j $(JOBS)

build-asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)

build-fuzz: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)

run: programs
	build/bin/qel-project-manager

test-default: build
	ctest --preset default -j $(JOBS)

# The Windows programs (build-windows/bin: qel-project-manager.exe, qel-databank.exe, redodo.exe),
# their zip and the per-user installer (build-windows/qel-project-manager-windows.zip,
# qel-project-manager-setup.exe), and their tests.
windows: deps
	@cmake --preset windows >/dev/null
	@cmake --build --preset windows -j $(JOBS)

# Every test binary of the Windows build runs under Wine, in the build's own prefix.
# They run on the build's own virtual display (Xvfb), which ends after them.
test-windows: windows
	ctest --preset windows -j $(JOBS)

test-asan: build-asan
	ctest --preset asan -j $(JOBS)

# Each libFuzzer harness for FUZZ_SECONDS on its seed corpus (fuzz/run.sh).
fuzz: build-fuzz
	fuzz/run.sh $(FUZZ_SECONDS)

test: test-default test-asan test-windows fuzz

bench: build
	bench/run.sh

install: programs
	cmake --install build --prefix "$(PREFIX)"

uninstall:
	@if [ ! -f "$(PREFIX)/share/qel-project-manager/uninstall.cmake" ]; then \
	  echo "uninstall: no install of QEL Project Manager in $(PREFIX) (set PREFIX=...)" >&2; \
	  exit 1; \
	fi
	cmake -P "$(PREFIX)/share/qel-project-manager/uninstall.cmake"

clean:
	rm -rf build build-asan build-fuzz build-windows
