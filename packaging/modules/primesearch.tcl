#%Module1.0
# The modulefile of primesearch, for Lmod and Environment Modules alike (Tcl).
# cmake --install puts it at PREFIX/share/modulefiles/primesearch/VERSION, so
# that `module use PREFIX/share/modulefiles` offers it; the prefix is read
# from where the file lies. A site that keeps its modulefiles elsewhere
# copies it there as primesearch/VERSION and sets prefix below.
set prefix [file dirname [file dirname [file dirname [file dirname [file normalize $ModulesCurrentModulefile]]]]]
set version [file tail $ModulesCurrentModulefile]

proc ModulesHelp {} {
    puts stderr "primesearch: one random probable prime of a given bit length, and the"
    puts stderr "rate of the search; man primesearch describes it."
}
module-whatis "primesearch $version: a random probable prime of a given bit length, timed"
conflict primesearch

prepend-path PATH $prefix/bin
# man searches MANPATH alone once it is set: where it was not, an empty
# element keeps man's own search path after this one (and goes on unload).
if {[module-info mode remove] || ![info exists ::env(MANPATH)] || $::env(MANPATH) eq ""} {
    append-path MANPATH {}
}
prepend-path MANPATH $prefix/share/man
