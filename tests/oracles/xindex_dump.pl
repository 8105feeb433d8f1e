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
# With MODE "seek" it prints instead how many of the entries a search from
# the root finds: for every entry walked, the module descends the tree by
# the interior keys to that key and record, as a program looking a record
# up does ("sought N found M", then a "missed recno key" line for each
# entry not found).  The module searches in ascending order and compares
# MDX keys as raw bytes: ask only for ascending tags, and for MDX only for
# character tags.
#
# usage: xindex_dump.pl FILE [TAG] [TYPE] [MODE]
#   TAG   tag name inside an MDX/CDX file ("" for NDX/NTX)
#   TYPE  key type when the file does not store it: C or N
#   MODE  "seek" (see above)
use strict;
use warnings;
use XBase::Index;

my ($file, $tag, $type, $mode) = @ARGV;
die "usage: $0 FILE [TAG] [TYPE]\n" unless defined $file;
my %opts;
$opts{'tag'}  = $tag  if defined $tag  && $tag ne '';
$opts{'type'} = $type if defined $type && $type ne '';
my $index = XBase::Index->new($file, %opts)
  or die "cannot open $file: " . (XBase::Index->errstr || '?') . "\n";
my $numeric = ref($index) =~ /::(ndx|ntx|cdx)$/ && $index->{'key_type'};
$index->prepare_select or die "cannot walk $file\n";
my $seek = defined $mode && $mode eq 'seek';
my @walked;
while (my ($key, $recno) = $index->fetch) {
  $key = '' unless defined $key;
  if ($seek) {
    push @walked, [$key, $recno];
    next;
  }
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
if ($seek) {
  my ($found, @missed) = (0);
  for my $e (@walked) {
    my ($key, $recno) = @$e;
    $index->prepare_select_eq($key, $recno);
    my ($k, $r) = $index->fetch_current;
    if (defined $r && $r == $recno) {
      ++$found;
    } else {
      (my $shown = $key) =~ s/([^\x20-\x7e])/sprintf("\\x%02X", ord($1))/ge;
      push @missed, "missed $recno $shown";
    }
  }
  print "sought " . scalar(@walked) . " found $found\n";
  print "$_\n" for @missed;
}
