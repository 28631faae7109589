#!/usr/bin/env bash
# Writes the references of the graph scene (tests/lib/Graph/data/scene_96.png
# and scene_144.png) with kyx-graph-gallery of a build folder. Run it after a
# change of the graph's painting that the scene shows, look at the pictures,
# and commit them with that change.
#
#   scripts/graph-scene-references.sh [BUILD_DIR]     # default: build
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
tool="$build/tools/kyx-graph-gallery/kyx-graph-gallery"
[ -x "$tool" ] || { echo "no $tool: build the target kyx-graph-gallery first" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for dpi in 96 144; do
  QT_QPA_PLATFORM=offscreen "$tool" --out "$work" --dpi "$dpi" >/dev/null
  cp "$work/scene_$dpi.png" "$root/tests/lib/Graph/data/scene_$dpi.png"
done
echo "written: tests/lib/Graph/data/scene_96.png tests/lib/Graph/data/scene_144.png"
