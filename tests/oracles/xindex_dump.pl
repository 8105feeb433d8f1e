#!/usr/bin/perl
# Independent reader for the index tests: prints every entry of one index
# tag, in the order the Perl XBase::Index module walks it, as
# "recno<TAB>key" lines (trailing blanks of the key removed, other
# bytes outside printable ASCII written as \xNN).
#
# usage: xindex_dump.pl FILE [TAG] [TYPE]
#   TAG   tag name inside an MDX/CDX file ("" for NDX/NTX)
#   TYPE  key type when the file does not store it: C, N or D
use strict;
use warnings;
use XBase::Index;

my ($file, $tag, $type) = @ARGV;
die "usage: $0 FILE [TAG] [TYPE]\n" unless defined $file;
my %opts;
$opts{'tag'}  = $tag  if defined $tag  && $tag ne '';
$opts{'type'} = $type if defined $type && $type ne '';
my $index = XBase::Index->new($file, %opts)
  or die "cannot open $file: " . (XBase::Index->errstr || '?') . "\n";
$index->prepare_select or die "cannot walk $file\n";
while (my ($key, $recno) = $index->fetch) {
  $key = '' unless defined $key;
  $key =~ s/[\s\0]+$//;
  $key =~ s/([^\x20-\x7e])/sprintf("\\x%02X", ord($1))/ge;
  print "$recno\t$key\n";
}
