# Shell functions the benchmark scripts share; sourced, not run.

# The median of the numbers on standard input.
median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# The value of field KEY in a "key=value ..." line.
field() {
  tr ' ' '\n' | sed -n "s/^$1=//p"
}
