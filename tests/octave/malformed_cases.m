function cases = malformed_cases()
  % Calls with one argument replaced by something a script might pass by
  % mistake, and what each must give: an error identifier, or (expect = '')
  % a result, described by `check`:
  %   'zero'  all-zero volume of size dims     'size'  a volume of size dims
  %   'same'  the unchanged call's result       'plain' the result with flag 0
  %   'nan'   some cell NaN                     'allnan' every cell NaN
  % The errors' messages must name the replaced input (position).
  rand('state', 11);
  randn('state', 11);
  x = complex(randn(5, 1), randn(5, 1));
  k = rand(3, 5) - 0.5;
  img = complex(randn(6, 5, 4), randn(6, 5, 4));

  plugins = {
    % form, function, good arguments, role of each input, volume size
    'cube', 'Regridding', {x, 8, k, 0.5, 3, 6, 1}, ...
        {'samples', 'size', 'coords', 'extent', 'width', 'beta', 'flag'}, [8 8 8]
    'box', 'Regridding', {x, 8, 7, 6, k, 3, 6, 1, 0.5, 0.6, 0.7}, ...
        {'samples', 'size', 'size', 'size', 'coords', 'width', 'beta', 'flag', ...
         'extent', 'extent', 'extent'}, [8 7 6]
    'cube', 'Unapod', {img, 6, 5, 4, 2.5, 9}, ...
        {'image', 'size', 'size', 'size', 'width', 'beta'}, [6 5 4]
  };

  wrong_class = {single(1), int32(1), true, 'a', {1}, struct('a', 1), @sin};
  not_scalar = [wrong_class(4:end), {[], [1 2], ones(2, 2), complex(2, 1), sparse(2)}];

  cases = struct('name', {}, 'form', {}, 'fn', {}, 'args', {}, 'position', {}, ...
                 'expect', {}, 'check', {}, 'dims', {});
  for p = 1:rows(plugins)
    [form, fn, good, roles, dims] = plugins{p, :};
    for pos = 1:numel(good)
      role = roles{pos};
      bad = {};   % value, expected id reason ('' for a result), check, label
      switch role
        case {'samples', 'coords', 'image'}
          v = good{pos};
          for w = [{single(v), int32(real(v)), real(v) > 0, 'abc', {v}, struct('a', v), @sin}, ...
                   {sparse(real(v(:)))}]
            bad(end+1, :) = {w{1}, 'notFullDouble', '', ''};
          end
          short = v(1:end-1);
          switch role
            case 'samples'
              bad(end+1, :) = {[], 'tooFewSamples', '', 'empty'};
              bad(end+1, :) = {1, 'tooFewSamples', '', 'scalar'};
              bad(end+1, :) = {short, 'tooFewSamples', '', 'one short'};
              bad(end+1, :) = {NaN(size(v)), '', 'nan', 'NaN'};
              bad(end+1, :) = {complex(Inf(size(v)), -Inf), '', 'size', 'Inf'};
              bad(end+1, :) = {-realmax * ones(size(v)), '', 'size', 'huge negative'};
            case 'coords'
              bad(end+1, :) = {[], '', 'zero', 'empty'};
              bad(end+1, :) = {1, '', 'zero', 'scalar'};
              bad(end+1, :) = {NaN(size(v)), '', 'zero', 'NaN'};
              bad(end+1, :) = {Inf(size(v)), '', 'zero', 'Inf'};
              bad(end+1, :) = {-Inf(size(v)), '', 'zero', '-Inf'};
              bad(end+1, :) = {1e300 * ones(size(v)), '', 'zero', 'huge'};
              bad(end+1, :) = {-v, '', 'size', 'negative'};
            case 'image'
              bad(end+1, :) = {[], 'tooFewElements', '', 'empty'};
              bad(end+1, :) = {1, 'tooFewElements', '', 'scalar'};
              bad(end+1, :) = {short(:), 'tooFewElements', '', 'one short'};
              bad(end+1, :) = {NaN(size(v)), '', 'allnan', 'NaN'};
              bad(end+1, :) = {Inf(size(v)), '', 'size', 'Inf'};
              bad(end+1, :) = {-realmax * ones(size(v)), '', 'size', 'huge negative'};
          end
        case 'size'
          for w = not_scalar
            bad(end+1, :) = {w{1}, 'notRealScalar', '', ''};
          end
          for w = {NaN, Inf, -Inf, -1, -1e300, 2^31, 1e10}
            bad(end+1, :) = {w{1}, 'badGridSize', '', ''};
          end
          d = dims;
          d(max(1, pos - 1)) = 0;
          bad(end+1, :) = {-0.7, '', 'zero', '-0.7'};
          if strcmp(fn, 'Regridding') && strcmp(form, 'cube')
            bad(end, 3) = {'zero'};
            bad(end+1, :) = {2^31 - 1, 'gridTooLarge', '', '2^31-1'};
            bad(end+1, :) = {1e5, 'outOfMemory', '', '1e5'};
          end
        case {'extent', 'width', 'beta', 'flag'}
          for w = not_scalar
            bad(end+1, :) = {w{1}, 'notRealScalar', '', ''};
          end
          for w = {single(0.5), int8(3), true}
            if ~strcmp(role, 'flag')
              bad(end+1, :) = {w{1}, '', 'size', class(w{1})};
            end
          end
          switch [fn ':' role]
            case 'Regridding:extent'
              vals = {NaN, 'zero'; Inf, 'size'; -Inf, 'size'; 0, 'zero'; -0.5, 'size'; 1e300, 'size'};
            case 'Regridding:width'
              vals = {NaN, 'zero'; Inf, 'zero'; -Inf, 'zero'; 0, 'zero'; -3, 'zero'; 1e300, 'size'};
            case 'Regridding:beta'
              vals = {NaN, 'nan'; Inf, 'size'; -Inf, 'size'; -6, 'size'; 1e300, 'size'};
            case 'Regridding:flag'
              vals = {NaN, 'plain'; Inf, 'plain'; -Inf, 'plain'; 2^63, 'plain'; -1e300, 'plain'; ...
                      -1, 'same'; 256, 'plain'};
            case 'Unapod:width'
              vals = {NaN, 'allnan'; Inf, 'size'; -Inf, 'size'; -2.5, 'same'; 1e300, 'size'};
            case 'Unapod:beta'
              vals = {NaN, 'allnan'; Inf, 'size'; -Inf, 'size'; -9, 'same'; 1e300, 'size'};
          end
          for r = 1:rows(vals)
            bad(end+1, :) = {vals{r, 1}, '', vals{r, 2}, num2str(vals{r, 1})};
          end
      end

      for b = 1:rows(bad)
        [value, reason, check, label] = bad{b, :};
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
        d = dims;
        if strcmp(role, 'size')
          if strcmp(form, 'cube') && strcmp(fn, 'Regridding'), d(:) = 0; else d(pos - 1) = 0; end
        end
        expect = '';
        if ~isempty(reason), expect = [fn ':' reason]; end
        cases(end+1) = struct('name', sprintf('%s %s input %d (%s): %s', fn, form, pos, role, label), ...
                              'form', form, 'fn', fn, 'args', {args}, 'position', pos, ...
                              'expect', expect, 'check', check, 'dims', d);
      end
    end
  end

  % Grids too large to address or to allocate, whatever the other inputs.
  big = {
    'box', 'Regridding', {x, 2^31-1, 2^31-1, 2^31-1, k, 3, 6, 1, 0.5, 0.5, 0.5}, 'gridTooLarge'
    'box', 'Regridding', {x, 1e5, 1e5, 1e5, k, 3, 6, 1, 0.5, 0.5, 0.5}, 'outOfMemory'
    'box', 'Regridding', {x, 1e5, 1e5, 1e5, k, 3, 6, 0, 0.5, 0.5, 0.5}, 'outOfMemory'
    'box', 'Regridding', {x, 2^31-1, 2^30, 2^29, k, 3, 6, 1, 0.5, 0.5, 0.5}, 'gridTooLarge'
    'cube', 'Unapod', {img, 2^31-1, 2^31-1, 2^31-1, 2.5, 9}, 'gridTooLarge'
    'cube', 'Unapod', {img, 1e5, 1e5, 1e5, 2.5, 9}, 'tooFewElements'
  };
  for b = 1:rows(big)
    [form, fn, args, reason] = big{b, :};
    cases(end+1) = struct('name', sprintf('%s %s sizes %s', fn, form, mat2str([args{2:4}])), ...
                          'form', form, 'fn', fn, 'args', {args}, 'position', 0, ...
                          'expect', [fn ':' reason], 'check', '', 'dims', []);
  end
end
