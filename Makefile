# The two commands a new user needs: `make run` and `make test`.
BUILD      ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS       ?= $(shell nproc)
PREFIX     ?= /usr/local
DEMO       ?= samples/demo.kiss

.PHONY: all deps test-deps package-deps build run test test-sanitize bench install deb clean

all: build

deps:
	@scripts/install-deps

test-deps:
	@scripts/install-deps --test

package-deps:
	@scripts/install-deps --package

# Configured on every build: cheap when nothing changed (a fraction of a
# second), and a library installed since the last run (GoogleTest, installed by
# `make test` after a `make run` that went without it) is found at once. CMake
# searches again for what it cached as not found.
CONFIGURE = cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DCMAKE_INSTALL_PREFIX=$(PREFIX)

build: deps
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/talvex -d $(DEMO)

# A run in which no test was found is a failure, not a pass.
test: test-deps
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)

# The same tests built with AddressSanitizer and UndefinedBehaviorSanitizer
# (the Debian package, built with Debian's flags, is tested by `make test`).
test-sanitize: test-deps
	cmake -S . -B $(BUILD)-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTALVEX_SANITIZE=ON
	cmake --build $(BUILD)-asan -j $(JOBS)
	cd $(BUILD)-asan && ctest --output-on-failure --no-tests=error -j $(JOBS) -LE 'fuzz|package'

bench: test-deps
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)
	bench/run-all $(BUILD)

# Copies what `make` built and builds nothing: run as root (sudo make install),
# a configure or a build would leave files of root's in $(BUILD) that the
# user's next `make` cannot write. The one file the copy writes there, cmake's
# install_manifest.txt, is given to the folder's owner.
install:
	@test -x $(BUILD)/talvex -a -f $(BUILD)/cmake_install.cmake || \
	  { echo "make install: talvex is not built in $(BUILD)/: run make first (as yourself), then sudo make install" >&2; exit 1; }
	cmake --install $(BUILD) --prefix $(PREFIX)
	@chown --reference=$(BUILD) $(BUILD)/install_manifest.txt 2>/dev/null || true

# The Debian package, built as Debian builds it from a clean copy of the tree:
# $(BUILD)/deb/talvex_VERSION_ARCH.deb. `dpkg-buildpackage -b -us -uc` in the
# tree itself does the same and leaves the package beside the tree.
deb: package-deps
	JOBS=$(JOBS) scripts/build-deb $(BUILD)/deb

clean:
	rm -rf $(BUILD) $(BUILD)-asan
