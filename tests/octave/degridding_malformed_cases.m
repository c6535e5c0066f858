function cases = degridding_malformed_cases()
  % Degridding calls with one argument replaced by something a script might
  % pass by mistake, in the form of malformed_cases() (same fields, same
  % checks; dims is the size of the samples). An error about the volume's
  % element count names input 1 (volume) whatever was replaced, so such a
  % case has position 1.
  rand('state', 12);
  randn('state', 12);
  k = rand(3, 5) - 0.5;
  M = columns(k);
  cube_volume = complex(randn(6, 6, 6), randn(6, 6, 6));
  box_volume = complex(randn(6, 5, 4), randn(6, 5, 4));

  plugins = {
    % form, good arguments, role of each input
    'cube', {cube_volume, 6, k, 0.5, 3, 6}, ...
        {'volume', 'size', 'coords', 'extent', 'width', 'beta'}
    'box', {box_volume, 6, 5, 4, k, 3, 6, 0.5, 0.6, 0.7}, ...
        {'volume', 'size', 'size', 'size', 'coords', 'width', 'beta', 'extent', 'extent', 'extent'}
  };

  wrong_class = {single(1), int32(1), true, 'a', {1}, struct('a', 1), @sin};
  not_scalar = [wrong_class(4:end), {[], [1 2], ones(2, 2), complex(2, 1), sparse(2)}];

  cases = struct('name', {}, 'form', {}, 'fn', {}, 'args', {}, 'position', {}, ...
                 'expect', {}, 'check', {}, 'dims', {});
  for p = 1:rows(plugins)
    [form, good, roles] = plugins{p, :};
    for pos = 1:numel(good)
      role = roles{pos};
      % value, expected id reason ('' for a result), check, label, samples
      % size, whether the message names the replaced input
      bad = {};
      switch role
        case {'volume', 'coords'}
          v = good{pos};
          for w = [{single(v), int32(real(v)), real(v) > 0, 'abc', {v}, struct('a', v), @sin}, ...
                   {sparse(real(v(:)))}]
            bad(end+1, :) = {w{1}, 'notFullDouble', '', '', [M 1], true};
          end
          if strcmp(role, 'volume')
            bad(end+1, :) = {[], 'tooFewElements', '', 'empty', [M 1], true};
            bad(end+1, :) = {1, 'tooFewElements', '', 'scalar', [M 1], true};
            bad(end+1, :) = {v(1:end-1), 'tooFewElements', '', 'one short', [M 1], true};
            bad(end+1, :) = {[v(:); 0], 'notWholeVolumes', '', 'one extra', [M 1], true};
            bad(end+1, :) = {[v(:); v(:); reshape(v(2:end), [], 1)], 'notWholeVolumes', '', ...
                             'two volumes and a short one', [M 1], true};
            bad(end+1, :) = {cat(4, v, v), '', 'size', 'two volumes', [M 2], true};
            bad(end+1, :) = {real(v), '', 'size', 'real', [M 1], true};
            bad(end+1, :) = {NaN(size(v)), '', 'allnan', 'NaN', [M 1], true};
            bad(end+1, :) = {complex(Inf(size(v)), -Inf), '', 'size', 'Inf', [M 1], true};
            bad(end+1, :) = {-realmax * ones(size(v)), '', 'size', 'huge negative', [M 1], true};
          else
            bad(end+1, :) = {[], '', 'size', 'empty', [0 1], true};
            bad(end+1, :) = {[1 2], '', 'size', 'two elements', [0 1], true};
            bad(end+1, :) = {NaN(size(v)), '', 'zero', 'NaN', [M 1], true};
            bad(end+1, :) = {Inf(size(v)), '', 'zero', 'Inf', [M 1], true};
            bad(end+1, :) = {-Inf(size(v)), '', 'zero', '-Inf', [M 1], true};
            bad(end+1, :) = {1e300 * ones(size(v)), '', 'zero', 'huge', [M 1], true};
            bad(end+1, :) = {-v, '', 'size', 'negative', [M 1], true};
          end
        case 'size'
          for w = not_scalar
            bad(end+1, :) = {w{1}, 'notRealScalar', '', '', [M 1], true};
          end
          for w = {NaN, Inf, -Inf, -1, -1e300, 2^31, 1e10}
            bad(end+1, :) = {w{1}, 'badGridSize', '', '', [M 1], true};
          end
          % A size that no longer matches the volume (0 takes no elements).
          bad(end+1, :) = {-0.7, 'notWholeVolumes', '', '-0.7', [M 1], false};
          bad(end+1, :) = {good{pos} + 1, 'tooFewElements', '', 'one more', [M 1], false};
          bad(end+1, :) = {1e5, 'tooFewElements', '', '1e5', [M 1], false};
          if strcmp(form, 'cube')
            bad(end+1, :) = {2^31 - 1, 'gridTooLarge', '', '2^31-1', [M 1], false};
          end
        case {'extent', 'width', 'beta'}
          for w = not_scalar
            bad(end+1, :) = {w{1}, 'notRealScalar', '', '', [M 1], true};
          end
          for w = {single(0.5), int8(3), true}
            bad(end+1, :) = {w{1}, '', 'size', class(w{1}), [M 1], true};
          end
          switch role
            case 'extent'
              vals = {NaN, 'zero'; Inf, 'size'; -Inf, 'size'; 0, 'zero'; -0.5, 'size'; 1e300, 'size'};
            case 'width'
              vals = {NaN, 'zero'; Inf, 'zero'; -Inf, 'zero'; 0, 'zero'; -3, 'zero'; 1e300, 'size'};
            case 'beta'
              vals = {NaN, 'allnan'; Inf, 'size'; -Inf, 'size'; -6, 'same'; 1e300, 'size'};
          end
          for r = 1:rows(vals)
            bad(end+1, :) = {vals{r, 1}, '', vals{r, 2}, num2str(vals{r, 1}), [M 1], true};
          end
      end

      for b = 1:rows(bad)
        [value, reason, check, label, dims, names_input] = bad{b, :};
        if isempty(label)
          label = class(value);
          if issparse(value), label = ['sparse ' label]; end
          if isnumeric(value) && ~isempty(value) && isscalar(value) && ~issparse(value)
            label = sprintf('%s %s', label, num2str(value));
          elseif isnumeric(value) && ~isscalar(value)
            label = sprintf('%s %s', mat2str(size(value)), label);
          end
        end
        args = good;
        args{pos} = value;
        expect = '';
        if ~isempty(reason), expect = ['Degridding:' reason]; end
        cases(end+1) = struct('name', sprintf('Degridding %s input %d (%s): %s', form, pos, role, label), ...
                              'form', form, 'fn', 'Degridding', 'args', {args}, ...
                              'position', ifelse_position(names_input, pos), ...
                              'expect', expect, 'check', check, 'dims', [dims 1]);
      end
    end
  end

  % Grids too large to address, and outputs too large to allocate (a million
  % one-cell volumes at a million samples).
  big = {
    'box', {box_volume, 2^31-1, 2^31-1, 2^31-1, k, 3, 6, 0.5, 0.5, 0.5}, 'gridTooLarge', '(2^31-1)^3 cells'
    'box', {box_volume, 2^31-1, 2^30, 2^29, k, 3, 6, 0.5, 0.5, 0.5}, 'gridTooLarge', '2^90 cells'
    'cube', {zeros(1e6, 1), 1, zeros(3, 1e6), 0.5, 3, 6}, 'outOfMemory', '1e6 x 1e6 samples'
  };
  for b = 1:rows(big)
    [form, args, reason, label] = big{b, :};
    cases(end+1) = struct('name', sprintf('Degridding %s: %s', form, label), ...
                          'form', form, 'fn', 'Degridding', 'args', {args}, 'position', 0, ...
                          'expect', ['Degridding:' reason], 'check', '', 'dims', []);
  end
end

function p = ifelse_position(names_input, pos)
  p = 1;
  if names_input, p = pos; end
end
