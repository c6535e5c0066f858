function mask = bitmap_text(text, scale)
%BITMAP_TEXT  A line of text as a logical mask, in a 5 x 7 pixel font.
%
%   mask = bitmap_text(text, scale)
%
%   Draws text without any graphics toolkit, so that figures can be written
%   with imwrite on a machine without a display. Each character is a 5 x 7
%   glyph in a 6 x 8 cell (one blank column and row), every pixel repeated
%   scale x scale times: mask is 8*scale by 6*scale*numel(text), true where
%   ink is. Letters are drawn as capitals; digits, space and . , - + : = ( )
%   / % ^ _ are known; any other character is an error.
%
%   See also labelled_mosaic.
if nargin < 2
  scale = 1;
end
persistent glyphs
if isempty(glyphs)
  glyphs = font();
end
text = upper(text);
mask = false(8, 6 * numel(text));
for i = 1:numel(text)
  if ~isKey(glyphs, text(i))
    error('bitmap_text: no glyph for "%s"', text(i));
  end
  rows = glyphs(text(i));
  bits = logical(bitand(repmat(rows(:), 1, 5), repmat(2.^(4:-1:0), 7, 1)));
  mask(1:7, 6 * (i - 1) + (1:5)) = bits;
end
mask = logical(kron(mask, ones(scale)));
end

function g = font()
% Each glyph: its seven rows, top first, as 5-bit numbers (bit 4 = left).
rows = {
  '0', [14 17 19 21 25 17 14]; '1', [4 12 4 4 4 4 14];   '2', [14 17 1 2 4 8 31]
  '3', [31 2 4 2 1 17 14];     '4', [2 6 10 18 31 2 2];  '5', [31 16 30 1 1 17 14]
  '6', [6 8 16 30 17 17 14];   '7', [31 1 2 4 8 8 8];    '8', [14 17 17 14 17 17 14]
  '9', [14 17 17 15 1 2 12];   'A', [14 17 17 17 31 17 17]; 'B', [30 17 17 30 17 17 30]
  'C', [14 17 16 16 16 17 14]; 'D', [28 18 17 17 17 18 28]; 'E', [31 16 16 30 16 16 31]
  'F', [31 16 16 30 16 16 16]; 'G', [14 17 16 23 17 17 15]; 'H', [17 17 17 31 17 17 17]
  'I', [14 4 4 4 4 4 14];      'J', [7 2 2 2 2 18 12];   'K', [17 18 20 24 20 18 17]
  'L', [16 16 16 16 16 16 31]; 'M', [17 27 21 21 17 17 17]; 'N', [17 17 25 21 19 17 17]
  'O', [14 17 17 17 17 17 14]; 'P', [30 17 17 30 16 16 16]; 'Q', [14 17 17 17 21 18 13]
  'R', [30 17 17 30 20 18 17]; 'S', [15 16 16 14 1 1 30];  'T', [31 4 4 4 4 4 4]
  'U', [17 17 17 17 17 17 14]; 'V', [17 17 17 17 17 10 4];  'W', [17 17 17 21 21 21 10]
  'X', [17 17 10 4 10 17 17];  'Y', [17 17 17 10 4 4 4];  'Z', [31 1 2 4 8 16 31]
  ' ', [0 0 0 0 0 0 0];        '.', [0 0 0 0 0 12 12];   ',', [0 0 0 0 12 4 8]
  '-', [0 0 0 31 0 0 0];       '+', [0 4 4 31 4 4 0];    ':', [0 12 12 0 12 12 0]
  '=', [0 0 31 0 31 0 0];      '(', [2 4 8 8 8 4 2];     ')', [8 4 2 2 2 4 8]
  '/', [0 1 2 4 8 16 0];       '%', [24 25 2 4 8 19 3];  '^', [4 10 17 0 0 0 0]
  '_', [0 0 0 0 0 0 31]
};
g = containers.Map(rows(:, 1), rows(:, 2));
end
