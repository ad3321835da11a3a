# Sourced by the build scripts: one compiler cache per machine, outside the clone,
# keyed on paths relative to the clone so that a fresh clone hits what the last one built.
export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tessaryn-ccache}
export CCACHE_BASEDIR=$PWD
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
