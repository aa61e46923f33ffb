# Sourced by .ci/run and scripts/test-all: runs the steps of a long script as
# named stages and prints the time of each, as it ends and once more in a
# table at the end, so that a slow run shows where its time went.
#   stage NAME COMMAND [ARGS...]    runs COMMAND; a failure ends the script
#   print_stage_times TITLE         the table of the stages run so far
stage_names=()
stage_seconds=()
stage() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  stage_names+=("$name")
  stage_seconds+=($((SECONDS - start)))
  echo "=== $name: $((SECONDS - start)) s"
}
print_stage_times() {
  local i total=0
  echo "=== $1"
  for i in "${!stage_names[@]}"; do
    printf '  %-58s %5d s\n' "${stage_names[$i]}" "${stage_seconds[$i]}"
    total=$((total + stage_seconds[i]))
  done
  printf '  %-58s %5d s\n' "all of them" "$total"
}
