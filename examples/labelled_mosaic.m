function layout = labelled_mosaic(file, panels, titles, bars, zoom)
%LABELLED_MOSAIC  Write a grey PNG of image panels with a title over each and a scale bar per row.
%
%   layout = labelled_mosaic(file, panels, titles, bars, zoom)
%
%   Needs no graphics toolkit or display: the figure is drawn into an array
%   (text with bitmap_text) and written with imwrite.
%
%   panels  R x C cell of 2-D arrays of one size, in display units: 0 black,
%           1 white (values outside are clipped)
%   titles  R x C cell: each a string or a cell of strings (one per line)
%   bars    R x 1 cell: for each row [] (no bar) or a struct with fields
%           levels (display units, 0..1) and labels (a cell of strings, one
%           per level): a grey scale from 1 (top) to 0 (bottom) right of the
%           row, each label beside a tick at its level
%   zoom    pixels per panel pixel (default 3)
%
%   layout: panel{r, c} = [row col] of the panel's top-left pixel (1-based)
%   in the PNG, bar{r} = [row col height width] of row r's bar (empty
%   without one), tile = [height width] of a zoomed panel, size of the PNG.
%   Text is black on white, 2 pixels per font pixel (1 where a title line
%   would not fit over its panel).
if nargin < 5 || isempty(zoom)
  zoom = 3;
end
[R, C] = size(panels);
pad = 8;
bar_width = 16;
tile = zoom * size(panels{1, 1});
lines = @(t) cellstr(t);
% Two pixels per font pixel where every title line fits over its panel.
widest = max(cellfun(@(t) max(cellfun(@numel, lines(t))), titles(:)));
scale = 1 + (12 * widest <= tile(2));
line_height = 8 * scale;
title_lines = max(cellfun(@(t) numel(lines(t)), titles(:)));
title_height = title_lines * line_height + 4;
label_chars = 0;
for r = 1:R
  if ~isempty(bars{r})
    label_chars = max([label_chars cellfun(@numel, bars{r}.labels)]);
  end
end
bar_block = 0;
if label_chars > 0
  bar_block = bar_width + 6 + 6 * scale * label_chars + pad;
end
height = pad + R * (title_height + tile(1) + pad);
width = pad + C * (tile(2) + pad) + bar_block;
out = ones(height, width);
layout = struct('panel', {cell(R, C)}, 'bar', {cell(R, 1)}, 'tile', tile, 'size', [height width]);

for r = 1:R
  top = pad + (r - 1) * (title_height + tile(1) + pad);
  for c = 1:C
    left = pad + (c - 1) * (tile(2) + pad);
    t = lines(titles{r, c});
    for l = 1:numel(t)
      out = stamp(out, bitmap_text(t{l}, scale), top + (l - 1) * line_height, left);
    end
    y = top + title_height;
    out(y + 1:y + tile(1), left + 1:left + tile(2)) = kron(min(max(panels{r, c}, 0), 1), ones(zoom));
    layout.panel{r, c} = [y + 1, left + 1];
  end
  if ~isempty(bars{r})
    y = top + title_height;
    x = pad + C * (tile(2) + pad);
    ramp = linspace(1, 0, tile(1)).';
    out(y + 1:y + tile(1), x + 1:x + bar_width) = repmat(ramp, 1, bar_width);
    out([y + 1, y + tile(1)], x + 1:x + bar_width) = 0;
    out(y + 1:y + tile(1), [x + 1, x + bar_width]) = 0;
    layout.bar{r} = [y + 1, x + 1, tile(1), bar_width];
    for i = 1:numel(bars{r}.levels)
      at = y + 1 + round((1 - bars{r}.levels(i)) * (tile(1) - 1));
      out(at, x + bar_width + (1:4)) = 0;
      text = bitmap_text(bars{r}.labels{i}, scale);
      row = min(max(at - round(size(text, 1) / 2), 0), height - size(text, 1));
      out = stamp(out, text, row, x + bar_width + 6);
    end
  end
end
imwrite(uint8(round(255 * out)), file);
end

function out = stamp(out, mask, top, left)
% Black where mask is true, with mask's top-left pixel at (top + 1, left + 1).
[h, w] = size(mask);
w = min(w, size(out, 2) - left);
region = out(top + 1:top + h, left + 1:left + w);
region(mask(:, 1:w)) = 0;
out(top + 1:top + h, left + 1:left + w) = region;
end
