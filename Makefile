# Top-level commands. See README.md.
JOBS ?= $(shell nproc)
DEMO_DIR := build/default/demo

.PHONY: all deps build build-asan demo test test-default test-asan bench package install-user clean

all: build

deps:
	@bash scripts/install-deps

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

build-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)

demo: build
	rm -rf $(DEMO_DIR) && mkdir -p $(DEMO_DIR)
	build/default/bin/scenegen demo $(DEMO_DIR)
	build/default/bin/scenetool info $(DEMO_DIR)/trans.dat
	@if [ -x build/default/bin/sceneview ]; then \
	    cd $(DEMO_DIR) && exec ../bin/sceneview; \
	fi

test-default: build
	ctest --preset default

test-asan: build-asan
	ctest --preset asan

test: test-default test-asan

# Every row of the performance table, ours beside its peer, in one sitting (a few minutes).
# Each benchmark program alone: build/default/bin/bench_* (see bench/).
bench: build
	bash bench/run_all.sh build/default

# The Debian package (CPack), written to build/default/packages/.
package: build
	cmake --build --preset default --target package

# Without a package: into ~/.local (or PREFIX=...), registering the file type,
# menu entries and icons for this user as the package does for everyone.
PREFIX ?= $(HOME)/.local
install-user: build
	bash packaging/install-user.sh build/default $(PREFIX)

clean:
	rm -rf build
