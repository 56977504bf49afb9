#!/bin/sh
# The compile half of a fence, run as the compiler launcher of every library a fence covers:
#   FenceCompile.sh <fence file> <compile command...>
# Runs the compile, then reads the dependency file the compiler wrote (-MF): it names every file the
# preprocessor opened, however the include was spelled (quoted, through a macro, across a line continuation,
# #import, or from a header included on the way), so nothing the compiler read gets past the fence. Each line of
# the fence file is "<extended regular expression><tab><who may not read it>". A match fails the compile and
# removes the object, so the next build compiles it again.
fence=$1
shift
"$@" || exit

depfile=
object=
previous=
for argument in "$@"; do
  case $previous in
    -MF) depfile=$argument ;;
    -o) object=$argument ;;
  esac
  previous=$argument
done
if [ -z "$depfile" ] || [ ! -f "$depfile" ]; then
  echo "fence: the compile of $object wrote no dependency file to check" >&2
  exit 1
fi

status=0
tab=$(printf '\t')
while IFS=$tab read -r pattern who; do
  read=$(sed '1s/^[^:]*://' "$depfile" | tr -s ' \\' '\n\n' | grep -E -m 1 -e "$pattern")
  if [ -n "$read" ]; then
    echo "$object: $who must not read $read (fenced off by \"$pattern\")" >&2
    status=1
  fi
done <"$fence"
if [ "$status" -ne 0 ]; then
  rm -f "$object"
fi
exit "$status"
