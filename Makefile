# The commands of the README: `make run`, `make test` and `make package`.
PRESET_RUN ?= release
PRESET_TEST ?= asan
JOBS ?= $(shell nproc)

.PHONY: deps build run test package bench fuzz clean

deps:
	@scripts/install-deps.sh

# What `make run` starts: the program, the stick simulator and the stand-in online service.
RUN_TARGETS = kestrova kestrova-sim skyledger-dev

build-%: deps
	cmake --preset $* >/dev/null
	cmake --build --preset $* -j $(JOBS)

build: build-$(PRESET_RUN)

run: deps
	cmake --preset $(PRESET_RUN) >/dev/null
	cmake --build --preset $(PRESET_RUN) -j $(JOBS) --target $(RUN_TARGETS)
	scripts/run-demo.sh build/$(PRESET_RUN)

test: build-$(PRESET_TEST)
	ctest --preset $(PRESET_TEST) -j $(JOBS)

# The Debian package, from its own release tree: build/package/kestrova_<version>_<arch>.deb.
package: build-package
	@ls build/package/kestrova_*.deb

bench: build-release
	scripts/run-bench.sh build/release

fuzz: deps
	scripts/run-fuzz.sh

clean:
	rm -rf build
