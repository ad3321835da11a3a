// Checks that every package in the lock file accepts the Node.js that Debian 12 ships,
// so a dependency bump that needs a newer Node fails here instead of on a user's machine.
// The range grammar is npm's (||, hyphen ranges, comparators, ^, ~, x-ranges).
import { readFileSync } from "node:fs";

function parsePartial(text) {
  const parts = text.replace(/^v/, "").split("-")[0].split("+")[0].split(".");
  const nums = [];
  for (const p of parts.slice(0, 3)) {
    if (p === "" || p === "x" || p === "X" || p === "*") break;
    if (!/^\d+$/.test(p)) throw new Error(`not a version: ${text}`);
    nums.push(Number(p));
  }
  return nums;
}

function compare(a, b) {
  for (let i = 0; i < 3; i++) if ((a[i] ?? 0) !== (b[i] ?? 0)) return (a[i] ?? 0) < (b[i] ?? 0) ? -1 : 1;
  return 0;
}

// The version just above every version that the partial version `nums` names.
function nextAfter(nums) {
  if (nums.length === 0) return null;
  const upper = nums.slice(0, -1);
  upper.push(nums[nums.length - 1] + 1);
  return upper;
}

function satisfiesComparator(version, op, nums) {
  const lowerOk = (lo) => compare(version, lo) >= 0;
  const upperOk = (hi) => hi === null || compare(version, hi) < 0;
  switch (op) {
    case "":
    case "=":
      return lowerOk(nums) && upperOk(nextAfter(nums));
    case ">=":
      return lowerOk(nums);
    case ">":
      return nums.length < 3 ? upperOk(nextAfter(nums)) === false : compare(version, nums) > 0;
    case "<":
      return compare(version, nums) < 0;
    case "<=":
      return upperOk(nextAfter(nums.length ? nums : [Infinity]));
    case "~":
      return lowerOk(nums) && upperOk(nextAfter(nums.length > 2 ? nums.slice(0, 2) : nums));
    case "^": {
      const significant = nums.findIndex((n, i) => n !== 0 || i === nums.length - 1);
      return lowerOk(nums) && upperOk(nextAfter(nums.slice(0, Math.max(significant, 0) + 1)));
    }
    default:
      throw new Error(`unknown operator: ${op}`);
  }
}

export function satisfies(versionText, range) {
  const version = parsePartial(versionText);
  return range.split("||").some((alternative) => {
    const text = alternative.trim();
    const hyphen = text.match(/^(\S+)\s+-\s+(\S+)$/);
    if (hyphen) {
      const hi = parsePartial(hyphen[2]);
      return compare(version, parsePartial(hyphen[1])) >= 0 &&
        (hi.length === 3 ? compare(version, hi) <= 0 : compare(version, nextAfter(hi)) < 0);
    }
    const tokens = text.replace(/(>=|<=|>|<|=|\^|~)\s+/g, "$1").split(/\s+/).filter(Boolean);
    return tokens.every((token) => {
      const [, op, rest] = token.match(/^(>=|<=|>|<|=|\^|~)?(.*)$/);
      return satisfiesComparator(version, op ?? "", parsePartial(rest));
    });
  });
}

export function packagesRefusing(lock, version) {
  return Object.entries(lock.packages ?? {})
    .filter(([, meta]) => typeof meta.engines?.node === "string" && !satisfies(version, meta.engines.node))
    .map(([name, meta]) => `${name || "(root)"}: node ${meta.engines.node}`);
}

if (process.argv[1] === new URL(import.meta.url).pathname) {
  const [lockPath, version] = process.argv.slice(2);
  const refusing = packagesRefusing(JSON.parse(readFileSync(lockPath, "utf8")), version);
  if (refusing.length > 0) {
    console.error(`packages in ${lockPath} that Node ${version} cannot run:\n  ${refusing.join("\n  ")}`);
    process.exit(1);
  }
  console.log(`every package in ${lockPath} accepts Node ${version}`);
}
