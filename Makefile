# Two commands for a newcomer: `make run` and `make test`.
PRESET ?= default
BUILD_DIR := build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
SECONDS ?= 60
FUZZ_JOBS ?= 1
PREFIX ?= /usr/local

.PHONY: all deps build run test install package clean asan asan-test bench fuzz fuzz-build

all: build

deps:
	@bash scripts/install-deps

build:
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)

run: deps build
	@mkdir -p $(BUILD_DIR)/demo
	@if [ -x $(BUILD_DIR)/bin/tabledb ]; then $(BUILD_DIR)/bin/tabledb demo $(BUILD_DIR)/demo >/dev/null 2>&1 || true; fi
	cd $(BUILD_DIR)/demo && ../bin/tabulon

test: deps build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# Installs both programs, the menu entry, the icon, the AppStream file and the
# manual pages under PREFIX (DESTDIR is honoured as usual).
install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# The Debian package: $(BUILD_DIR)/package/tabulon_VERSION_ARCH.deb.
package: deps build
	cd $(BUILD_DIR) && cpack

asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)

asan-test: asan
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	ctest --test-dir build-asan --output-on-failure -j $(JOBS)

# The benchmark report: one table of times, peak memory and ratios to
# references measured in the same run (about 20 minutes, most of it
# Harbour's runs and checks; some GB of scratch space under build/).
# BENCH_QUICK=1: 100,000 and 1,000,000 records only (5 to 8 minutes);
# BENCH_MEM=1: also reindex memory at 10,000,000 records.  See docs/BENCHMARKS.md.
bench: deps build
	bash bench/run.sh $(BUILD_DIR)

fuzz-build: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)

fuzz: fuzz-build
	FUZZ_JOBS=$(FUZZ_JOBS) bash fuzz/run.sh build-fuzz $(SECONDS)

clean:
	rm -rf build build-asan build-fuzz
