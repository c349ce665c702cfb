# Sourced by the scripts: the cache folder, ccache, and phase timing.

prismel_cache="${PRISMEL_CACHE:-/var/cache/halvorin-prismel}"

# ccache when the machine has it, its cache beside the JUCE tree so that a
# machine used again rebuilds little. A launcher already chosen is kept. The
# environment reaches every new build tree: the project's, juceaide's and pluginval's.
if command -v ccache >/dev/null 2>&1 && [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ]; then
    export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
    export CCACHE_DIR="${CCACHE_DIR:-$prismel_cache/ccache}"
    export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
    # Lets the tests' precompiled header be cached too.
    export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
fi

# prismel_phase NAME COMMAND...: runs the command and notes how long it took,
# printed at once and, when PRISMEL_PHASE_LOG names a file, added to it.
prismel_phase() {
    local name="$1" start status=0
    shift
    start=$(date +%s)
    "$@" || status=$?
    prismel_phase_note "$name" "$start" "$status"
    return "$status"
}

# prismel_phase_note NAME START [STATUS]: the same for a phase that began at START (date +%s).
prismel_phase_note() {
    local took=$(($(date +%s) - $2)) failed=""
    [ "${3:-0}" = 0 ] || failed=", failed"
    printf '== %s: %d s (%dm%02ds)%s\n' "$1" "$took" $((took / 60)) $((took % 60)) "$failed" >&2
    if [ -n "${PRISMEL_PHASE_LOG:-}" ]; then
        printf '%-18s %5d s  %2dm%02ds%s\n' "$1" "$took" $((took / 60)) $((took % 60)) "$failed" >> "$PRISMEL_PHASE_LOG"
    fi
}
