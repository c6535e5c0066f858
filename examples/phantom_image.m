function f = phantom_image(e, x, sub)
%PHANTOM_IMAGE  The ellipsoid phantom on the voxels x (per axis), averaged over sub^3 points per voxel.
%
% The phantom averaged over each voxel, from sub^3 points per voxel: the
% image a perfect acquisition at this voxel size would give (partial volume
% at the edges). sub = 1 samples it at the voxel centres.
h = x(2) - x(1);
off = ((1:sub) - (sub + 1) / 2) * h / sub;
f = zeros(numel(x)^3, 1);
for i = 1:numel(e)
  % Only the voxels whose box can reach the ellipsoid are looked at.
  reach = sqrt(sum((e(i).R * diag(e(i).axes)).^2, 2)) + h;
  near = cell(1, 3);
  for a = 1:3
    near{a} = find(abs(x - e(i).centre(a)) <= reach(a));
  end
  [IX, IY, IZ] = ndgrid(near{:});
  cells = sub2ind(numel(x) * [1 1 1], IX(:), IY(:), IZ(:));
  P0 = [x(IX(:)); x(IY(:)); x(IZ(:))] - e(i).centre;
  A = diag(1 ./ e(i).axes) * e(i).R.';
  inside = zeros(numel(cells), 1);
  for ox = off
    for oy = off
      for oz = off
        u = A * (P0 + [ox; oy; oz]);
        inside = inside + (sum(u.^2, 1).' <= 1);
      end
    end
  end
  f(cells) = f(cells) + e(i).rho * inside / sub^3;
end
f = reshape(f, numel(x) * [1 1 1]);
end
