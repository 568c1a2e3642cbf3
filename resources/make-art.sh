#!/usr/bin/env bash
# Redraws the kit's art from vector primitives with ImageMagick (Debian's imagemagick and
# fonts-dejavu-core): the three logo renditions for the header band and the icon group.
# The results are committed; run this only to change the art.
#   resources/make-art.sh [OUTPUT_DIR]     (default: the folder of this script)
set -euo pipefail

out=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)}
convert=${CONVERT:-/usr/bin/convert}
font=${TARV_ART_FONT:-/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf}
[[ -x $convert ]] || { echo "make-art: $convert not found (install imagemagick)" >&2; exit 1; }
[[ -f $font ]] || { echo "make-art: $font not found (install fonts-dejavu-core)" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Warm colours of the emblem and the light grey of the wordmark.
amber='#F9A23A'
orange='#F26522'
ember='#C8401A'
grey='#E8E6E3'

# Numbers scaled by a factor, one decimal.
sc() { awk -v f="$1" -v n="$2" 'BEGIN { printf "%.1f", f * n }'; }

# The emblem, a scope's reticle: a warm ring, cross hairs with a gap, a centre dot. Drawn in a
# box of side 256*f with its centre at (cx, cy); writes draw primitives to stdout.
emblem() {
  local f=$1 cx=$2 cy=$3
  local r w gap inner dot
  r=$(sc "$f" 104)
  w=$(sc "$f" 26)
  inner=$(sc "$f" 70)
  gap=$(sc "$f" 30)
  dot=$(sc "$f" 14)
  local x0 x1 y0 y1
  x0=$(awk -v c="$cx" -v r="$r" 'BEGIN { printf "%.1f", c - r }')
  x1=$(awk -v c="$cx" -v r="$r" 'BEGIN { printf "%.1f", c + r }')
  y0=$(awk -v c="$cy" -v r="$r" 'BEGIN { printf "%.1f", c - r }')
  y1=$(awk -v c="$cy" -v r="$r" 'BEGIN { printf "%.1f", c + r }')
  # Ring
  printf 'fill none stroke %s stroke-width %s circle %s,%s %s,%s ' \
    "$orange" "$w" "$cx" "$cy" "$x1" "$cy"
  # Inner thin ring
  printf 'stroke %s stroke-width %s circle %s,%s %s,%s ' \
    "$amber" "$(sc "$f" 8)" "$cx" "$cy" \
    "$(awk -v c="$cx" -v r="$inner" 'BEGIN { printf "%.1f", c + r }')" "$cy"
  # Cross hairs, leaving a gap round the centre
  local hw
  hw=$(sc "$f" 12)
  printf 'stroke %s stroke-width %s ' "$ember" "$hw"
  printf 'line %s,%s %s,%s ' "$x0" "$cy" \
    "$(awk -v c="$cx" -v g="$gap" 'BEGIN { printf "%.1f", c - g }')" "$cy"
  printf 'line %s,%s %s,%s ' \
    "$(awk -v c="$cx" -v g="$gap" 'BEGIN { printf "%.1f", c + g }')" "$cy" "$x1" "$cy"
  printf 'line %s,%s %s,%s ' "$cx" "$y0" \
    "$cx" "$(awk -v c="$cy" -v g="$gap" 'BEGIN { printf "%.1f", c - g }')"
  printf 'line %s,%s %s,%s ' \
    "$cx" "$(awk -v c="$cy" -v g="$gap" 'BEGIN { printf "%.1f", c + g }')" "$cx" "$y1"
  # Centre dot
  printf 'stroke none fill %s circle %s,%s %s,%s ' \
    "$orange" "$cx" "$cy" "$(awk -v c="$cx" -v d="$dot" 'BEGIN { printf "%.1f", c + d }')" "$cy"
}

# logo WIDTH HEIGHT FILE: the emblem at the left, the wordmark "TARVEL" after it.
logo() {
  local width=$1 height=$2 file=$3
  local f
  f=$(awk -v h="$height" 'BEGIN { printf "%.4f", h / 72 }')
  # The emblem is 60 px high at 72, centred vertically, 6 px from the left.
  local ef cx cy
  ef=$(awk -v f="$f" 'BEGIN { printf "%.4f", f * 60 / 234 }')
  cx=$(sc "$f" 36)
  cy=$(sc "$f" 36)
  "$convert" -size "${width}x${height}" xc:none \
    -draw "$(emblem "$ef" "$cx" "$cy")" \
    -font "$font" -pointsize "$(sc "$f" 34)" -kerning "$(sc "$f" 4)" \
    -fill "$grey" -gravity west -annotate "+$(sc "$f" 78)+$(sc "$f" 1)" 'TARVEL' \
    -depth 8 -define png:color-type=6 -strip "PNG32:$file"
}

logo 247 72 "$out/logo-247x72.png"
logo 370 108 "$out/logo-370x108.png"
logo 493 144 "$out/logo-493x144.png"

# The icon group: eight square renditions, each drawn at its own size, 32 bits per pixel.
icons=()
for size in 256 64 48 40 32 24 20 16; do
  f=$(awk -v s="$size" 'BEGIN { printf "%.4f", s / 234 }')
  c=$(awk -v s="$size" 'BEGIN { printf "%.1f", s / 2 }')
  "$convert" -size "${size}x${size}" xc:none -draw "$(emblem "$f" "$c" "$c")" \
    -depth 8 -strip "PNG32:$tmp/icon-$size.png"
  icons+=("$tmp/icon-$size.png")
done
"$convert" "${icons[@]}" "ICO:$out/tarvel.ico"

echo "make-art: wrote logos and icon to $out"
