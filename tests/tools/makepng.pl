#!/usr/bin/perl
# Writes a small PNG exactly as told, for the forms other tools will not
# make (padded palettes, pixels beyond the palette):
#   makepng.pl OUT WIDTH HEIGHT DEPTH TYPE PALETTE PIXELS
# TYPE is the PNG colour type (0 grey, 2 RGB, 3 indexed, 4 grey+alpha,
# 6 RGBA); PALETTE is "rrggbb,rrggbb,..." or "-"; PIXELS lists the samples
# row by row, separated by commas ("x" after a value repeats it: "3x16").
use strict;
use warnings;
use Compress::Zlib;

my ($out, $w, $h, $depth, $type, $palette, $pixels) = @ARGV;
die "usage: makepng.pl OUT WIDTH HEIGHT DEPTH TYPE PALETTE PIXELS\n" unless defined $pixels;
my %channels = (0 => 1, 2 => 3, 3 => 1, 4 => 2, 6 => 4);
my $samples = $w * $channels{$type};
my @values = map { /^(\d+)x(\d+)$/ ? (($1) x $2) : $_ } split /,/, $pixels;
die "expected " . ($samples * $h) . " samples, got " . scalar(@values) . "\n" unless @values == $samples * $h;

sub chunk {
    my ($tag, $data) = @_;
    return pack('N', length $data) . $tag . $data . pack('N', crc32($tag . $data));
}

my $raw = '';
for my $y (0 .. $h - 1) {
    my @row = @values[$y * $samples .. ($y + 1) * $samples - 1];
    my $bits = '';
    $bits .= substr(unpack('B32', pack('N', $_)), 32 - $depth) for @row;
    $bits .= '0' x ((8 - length($bits) % 8) % 8);
    $raw .= "\0" . pack('B*', $bits);
}
my $png = "\x89PNG\r\n\x1a\n" . chunk('IHDR', pack('NNCCCCC', $w, $h, $depth, $type, 0, 0, 0));
$png .= chunk('PLTE', join '', map { pack('H6', $_) } split /,/, $palette) if $palette ne '-';
$png .= chunk('IDAT', compress($raw)) . chunk('IEND', '');
open my $f, '>:raw', $out or die "$out: $!\n";
print $f $png;
close $f;
