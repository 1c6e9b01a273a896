# Sourced from the project's root by the build scripts. One compiler cache serves every
# checkout, wherever it was cloned: paths inside the checkout are hashed relative to it, and
# the build folder's own path is left out of the hash of objects with debug information.
# The cache holds both sanitizer builds and the optimised one: ccache's default of 5 GB
# would evict one to make room for the next.
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd)}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
