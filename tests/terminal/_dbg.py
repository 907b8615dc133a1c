import sys, time, os
sys.path.insert(0, "/work/main/tests/terminal")
from tmuxlib import *
os.environ["TALVEX_BIN"]="/work/build-tt/talvex"
def body(w):
    line = PtyLine()
    s = start_talvex(w, "p", line.path)
    line.send(i_frame("N0CALL","N1CALL-5",3,1))
    time.sleep(0.2)
    s.keys("e"); time.sleep(0.2); s.keys("s"); time.sleep(0.2); s.keys("n")
    for i in range(10):
        time.sleep(0.3)
        print(repr(s.tmux("display-message", "-p", "-t", "main", "#{pane_dead}:#{pane_dead_status}:#{pane_dead_signal}:#{pane_pid}")))
    pid = s.pane_pid(); os.system("ps -L -o pid,lwp,stat,wchan:30,cmd -p %d; ls /proc/%d/task; cat /proc/%d/task/*/stack 2>/dev/null; cat /proc/%d/task/*/wchan" % (pid,pid,pid,pid))
run_test("proto", body)
