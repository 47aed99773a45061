# The two commands of the README, over CMake: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build run test clean deb

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DVELMO_WERROR=ON

build: deps $(BUILD)/build.ninja
	ninja -C $(BUILD)

run: build
	scripts/run $(BUILD)

test: build
	scripts/with-display ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)

deb: build
	cd $(BUILD) && cpack -G DEB
