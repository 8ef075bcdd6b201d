# The front door. Every target does its own set-up; CMakePresets.json holds the real build settings.

JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

.PHONY: all demo docs bench test sanitize fuzz tidy format clean packages

all: build/build.ninja | packages
	cmake --build --preset release -j $(JOBS) --target kessaline

demo: all
	@examples/demo build/kessaline build/demo

docs: all
	scripts/tool-reference build/kessaline

test: build/build.ninja | packages
	scripts/format --check
	scripts/check-messages
	cmake --build --preset release -j $(JOBS)
	ctest --preset release -j $(JOBS)

# make bench ARGS="--growth buffer"; see docs/performance.md.
bench: build/build.ninja | packages
	cmake --build --preset release -j $(JOBS) --target bench_tools
	@build/bench_tools $(ARGS)

# Without this, the leak checker crashes at the end of a run in which libraries loaded later (GDAL's drivers) gave
# threads memory of their own.
SANITIZER_ASAN_OPTIONS = intercept_tls_get_addr=0

sanitize: build-sanitize/build.ninja | packages
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)

fuzz: build-sanitize/build.ninja | packages
	cmake --build --preset sanitize -j $(JOBS) --target fuzz
	build-sanitize/fuzz | ASAN_OPTIONS=$(SANITIZER_ASAN_OPTIONS) \
		LSAN_OPTIONS=suppressions=$(CURDIR)/tests/leak_suppressions.txt:print_suppressions=0 \
		xargs -P $(JOBS) -I TARGET build-sanitize/fuzz TARGET $(FUZZ_SECONDS)

tidy: build/build.ninja | packages
	@scripts/install-packages clang-tidy-22
	scripts/tidy -j $(JOBS)

format: | packages
	scripts/format

clean:
	rm -rf build build-sanitize

packages:
	@scripts/install-packages

build/build.ninja: | packages
	cmake --preset release

build-sanitize/build.ninja: | packages
	cmake --preset sanitize
