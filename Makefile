# Two commands set everything up on a fresh Debian machine:
#   make run    builds Keelpost and opens its window
#   make test   builds Keelpost and runs every test
.PHONY: all bootstrap configure build run serve demo test test-cpp test-page test-e2e asan tsan bench clean
.PHONY: fuzz fuzz-smoke install uninstall deb lint format

PRESET ?= release
BIN := build/bin

all: build

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET)

run: build
	$(BIN)/keelpost-desktop

# The page and the methods over HTTP on loopback, for a browser or a machine without a display.
serve: build
	KEELPOST_SERVE=$${KEELPOST_SERVE:-127.0.0.1:0} $(BIN)/keelpost-desktop

# The window signed in to a panel double with demo servers, services and projects.
demo: build
	scripts/demo

test: build
	@$(MAKE) --no-print-directory test-cpp test-page test-e2e

test-cpp:
	ctest --preset $(PRESET) -j2

test-page:
	cd frontend && npm test

test-e2e:
	cd frontend && KEELPOST_DESKTOP=$(CURDIR)/$(BIN)/keelpost-desktop npm run e2e

asan:
	@$(MAKE) --no-print-directory PRESET=asan build test-cpp

tsan:
	@$(MAKE) --no-print-directory PRESET=tsan build test-cpp

# C++ layout (clang-format) and names (clang-tidy), the page's eslint and prettier; `make format`
# rewrites the layout the checks ask for.
lint: configure
	@scripts/lint

format: bootstrap
	@scripts/lint fix

# libFuzzer targets with clang 16 in build-fuzz (README.md, "Fuzzing"); fuzz-smoke is CI's short run.
fuzz: bootstrap
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz

fuzz-smoke: fuzz
	scripts/fuzz smoke

# Both programs, the menu entry, icons, AppStream metadata and completions under PREFIX
# (DESTDIR, when set, is put in front of every path, as packagers expect).
PREFIX ?= /usr/local
install: build
	DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(PREFIX)"

uninstall:
	@[ -f build/install_manifest.txt ] || { echo "nothing installed from this build"; exit 1; }
	xargs -d '\n' rm -f -- < build/install_manifest.txt

# A Debian package in build/ (keelpost_VERSION_ARCH.deb).
deb: build
	cd build && cpack -G DEB

bench: build
	@for b in $(BIN)/bench_*; do [ -x "$$b" ] && "$$b"; done
	node bench/page/page_bench.js

clean:
	rm -rf build build-asan build-tsan build-fuzz frontend/dist
