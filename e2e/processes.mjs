// The processes a session started, read from /proc: to find the web view's content
// process of the running program and end it as the system would.
import fs from 'node:fs';

/** { pid, ppid, group, name } of every process, from /proc/<pid>/stat. */
function allProcesses() {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue; // ended meanwhile
    }
    const open = stat.indexOf('(');
    const close = stat.lastIndexOf(')');
    const fields = stat.slice(close + 2).split(' ');
    found.push({
      pid: Number(entry),
      name: stat.slice(open + 1, close),
      state: fields[0],
      ppid: Number(fields[1]),
      group: Number(fields[2]),
    });
  }
  return found;
}

/** The live web view content processes of the session's program (its process group). */
export function webProcesses(session) {
  const group = session.driverProcess.pid;
  return allProcesses()
    .filter((p) => p.group === group && p.name.startsWith('WebKitWebProces') && p.state !== 'Z')
    .map((p) => p.pid);
}
