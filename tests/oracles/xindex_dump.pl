#!/usr/bin/perl
# Independent reader for the index tests: prints every entry of one index
# tag, in the order the Perl XBase::Index module walks it, as
# "recno<TAB>key" lines.
#
# Keys are printed as the module hands them out:
#  - keys the module decodes as numbers (NDX numeric and date keys, CDX and
#    NTX keys when TYPE is N) as "%.15g" (dates are Julian day numbers);
#  - every other key as its bytes, trailing blanks and NULs removed, bytes
#    outside printable ASCII written as \xNN (MDX numbers and dates stay
#    raw: the module does not decode them).
# A walk the module gives up on (a page it cannot read) exits with status 2.
#
# usage: xindex_dump.pl FILE [TAG] [TYPE]
#   TAG   tag name inside an MDX/CDX file ("" for NDX/NTX)
#   TYPE  key type when the file does not store it: C or N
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
my $numeric = ref($index) =~ /::(ndx|ntx|cdx)$/ && $index->{'key_type'};
$index->prepare_select or die "cannot walk $file\n";
while (my ($key, $recno) = $index->fetch) {
  $key = '' unless defined $key;
  if ($numeric) {
    $key = sprintf('%.15g', $key);
  } else {
    $key =~ s/[ \t\n\r\f\x0B\0]+\z//;
    $key =~ s/([^\x20-\x7e])/sprintf("\\x%02X", ord($1))/ge;
  }
  print "$recno\t$key\n";
}
my $err = $index->errstr;
if (defined $err && $err ne '') {
  print STDERR "walk of $file stopped: $err";
  exit 2;
}
