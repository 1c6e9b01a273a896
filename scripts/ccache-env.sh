# Sourced from the project's root by the build scripts. One compiler cache serves every
# checkout, wherever it was cloned: paths inside the checkout are hashed relative to it, and
# the build folder's own path is left out of the hash of objects with debug information.
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd)}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
