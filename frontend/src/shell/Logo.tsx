// A dark rounded square with four upright bars: cyan, magenta, yellow, near-white.
export function Logo({ size = 36 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 36 36" aria-hidden="true" focusable="false">
      <rect width="36" height="36" rx="8" fill="#1f2430" />
      <rect x="7" y="9" width="4" height="18" rx="1.5" fill="#00AEEF" />
      <rect x="13.5" y="9" width="4" height="18" rx="1.5" fill="#EC008C" />
      <rect x="20" y="9" width="4" height="18" rx="1.5" fill="#FFF200" />
      <rect x="26.5" y="9" width="4" height="18" rx="1.5" fill="#F1F3F5" />
    </svg>
  );
}
