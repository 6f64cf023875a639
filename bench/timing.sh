# Shared by the benchmark scripts: median wall time of a command over N runs.
# Usage: median_seconds N command...   (prints seconds with 4 decimals)
median_seconds() {
  local n=$1; shift
  local times=()
  for ((i = 0; i < n; i++)); do
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s.%N)
    times+=("$(echo "$t1 - $t0" | bc -l)")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {printf "%.4f\n", a[int((NR+1)/2)]}'
}

# Wall time of one tar-over-socat copy of FOLDER on 127.0.0.1:PORT into
# $work/out-tar (the floor the transfer benchmarks compare against).
# Usage: tar_once FOLDER PORT
tar_once() {
  local src=$1 port=$2 out="$work/out-tar"
  rm -rf "$out"; mkdir -p "$out"
  (cd "$out" && socat -u TCP-LISTEN:$port,reuseaddr - | tar -xf -) &
  local rpid=$!
  sleep 0.2
  local t0 t1
  t0=$(date +%s.%N)
  tar -C "$src" -cf - . | socat -u - TCP:127.0.0.1:$port
  wait $rpid
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}
# Wall time of one run of "$@", its output discarded.
once() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}
median3() { printf '%s\n' "$@" | sort -g | sed -n 2p; }

# Builds the release preset into $BUILD when it is set (only TARGETS), else the
# whole of build/release, and leaves BUILD naming the folder used.
# Usage: build_release TARGET...
build_release() {
  if [[ -n "${BUILD:-}" ]]; then
    cmake --preset release -B "$BUILD" >/dev/null
    cmake --build "$BUILD" -j2 --target "$@" >/dev/null
  else
    BUILD=build/release
    scripts/build release >/dev/null
  fi
}
