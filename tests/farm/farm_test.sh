#!/bin/bash
# The render-farm recipes of docs/farms.md on real engines: three hosts, each a network, mount
# and UTS namespace with its own sshd, slurmd and velfx install, a shared folder, GNU parallel over
# ssh, and a Slurm cluster (munged, slurmctld on this "head" namespace, one slurmd per host).
# The recipes are that document's own code blocks, cut out of it here.
#
# Usage, as root, inside fresh namespaces of its own (farm_test.cpp starts it so):
#   unshare --net --mount --pid --fork --kill-child --mount-proc --uts \
#       farm_test.sh DIR DOCUMENT VELFX PREFIX
# DIR: an empty folder for everything the test makes; VELFX: the velfx of the build, for the
# reference run; PREFIX: an installed velfx tree, copied to every host. It prints
# "row NAME: ok" or "row NAME: FAILED ..." per check and exits with 0 only when all passed.
# Whatever happens, nothing outlives it: the daemons are stopped by their pids, and once the
# PID namespace's first process is gone, the kernel ends the rest and drops the namespaces,
# the bridge and the mounts.
#   farm_test.sh --check
# says what the machine lacks for the farm (root, programs, the rights to make namespaces)
# and exits with 77 when something is missing.
set -u
PATH=/usr/sbin:/usr/bin:/sbin:/bin

if [ "${1:-}" = --check ]; then
    missing=()
    [ "$(id -u)" = 0 ] || missing+=(root)
    for program in setpriv unshare nsenter ip sshd ssh ssh-keygen parallel munged slurmctld slurmd \
                   sbatch squeue scontrol sinfo; do
        command -v $program > /dev/null || missing+=($program)
    done
    if [ ${#missing[@]} -eq 0 ] &&
       ! unshare --net --mount --pid --fork --kill-child true 2> /dev/null; then
        missing+=("the rights to make network, mount and PID namespaces")
    fi
    [ ${#missing[@]} -eq 0 ] && exit 0
    printf 'missing: %s\n' "${missing[*]}"
    exit 77
fi

T=$1 DOC=$2 VELFX=$3 PREFIX=$4
DOC_BLOCK=$(cd "$(dirname "$0")/../support" && pwd)/doc_block.awk
HOSTS_N=3
SUBNET=10.77.0
W=16 H=9 N=4                      # frame size and frames per job of the test's renders
FRAMES=30                         # N does not divide it: the last job is short
PATIENCE=30                       # seconds any one wait may take
SLURMD_TIMEOUT=5 CRED_EXPIRE=5    # Slurm's bounds on a lost node, in seconds
# The vector level of each host: the bytes must not depend on which host renders a frame.
LEVELS=(sse2 sse4.1 avx2)

failures=0
pids=()       # every daemon and namespace holder, stopped by pid at the end
mounts=()     # mounts made in this namespace, undone at the end
declare -A holder   # host -> the pid whose namespaces are the host's
declare -A sshd     # host -> its sshd

log() { printf '%s\n' "$*" >&2; }
row() {  # row NAME STATUS [DETAIL]: one line per check
    if [ "$2" = ok ]; then
        printf 'row %s: ok (%s s)\n' "$1" $SECONDS
    else
        printf 'row %s: FAILED %s\n' "$1" "${3:-}"
        failures=$((failures + 1))
    fi
}
fatal() { printf 'setup: FAILED %s\n' "$*"; exit 1; }

cleanup() {
    local pid
    # The ssh connections kept open for the jobs end first, while their sshds still answer.
    for i in $(seq $HOSTS_N); do
        timeout 5 ssh -F "$T/ssh/config" -O exit render$i 2>/dev/null
    done
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        pid=${pids[i]}
        kill -TERM "$pid" 2>/dev/null
    done
    for pid in "${pids[@]}"; do
        # A daemon that does not end when asked is killed.
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        umount "${mounts[i]}" 2>/dev/null
    done
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# Waits until COMMAND succeeds, PATIENCE seconds at most.
await() {
    local deadline=$((SECONDS + PATIENCE))
    until "$@" 2>/dev/null; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.1
    done
}
# As await, but gives up at once when the daemon PID has ended.
await_daemon() {
    local pid=$1; shift
    await alive_and "$pid" "$@"
    "$@" 2>/dev/null
}
alive_and() {
    local pid=$1; shift
    kill -0 "$pid" 2>/dev/null || return 0
    "$@"
}

# The code block that follows the line "<!-- farm-test: NAME -->" in the document.
recipe() {
    awk -v mark="<!-- farm-test: $1 -->" -f "$DOC_BLOCK" "$DOC"
}

# ---------------------------------------------------------------------------------------------
# The head: this namespace. A private /run gives sshd its /run/sshd without touching the
# machine's.
hostname head
ip link set lo up
mount -t tmpfs -o mode=0755 farm-run /run && mounts+=(/run) || fatal "cannot mount /run"
mkdir -m 0755 /run/sshd
ip link add farm0 type bridge && ip addr add $SUBNET.1/24 dev farm0 && ip link set farm0 up ||
    fatal "cannot make the bridge"

mkdir -p "$T/opt" "$T/shared" "$T/ssh" "$T/slurm/state" "$T/home"
chmod 0755 "$T"
cp -a "$PREFIX" "$T/opt/velfx" || fatal "cannot copy $PREFIX"
export HOME=$T/home   # GNU parallel keeps its own files under ~/.parallel
export PATH=$T/opt/velfx/bin:/usr/sbin:/usr/bin:/sbin:/bin

# ---------------------------------------------------------------------------------------------
# The hosts: render1 to render3 at $SUBNET.11 to .13. Each has its own velfx tree, seen at
# the same path as the head's ($T/opt/velfx) through a bind mount of its own.
ROOT_HOME=$(getent passwd root | cut -d: -f6)
ssh-keygen -q -t ed25519 -N '' -f "$T/ssh/id_ed25519" -C farm-test || fatal ssh-keygen
cp "$T/ssh/id_ed25519.pub" "$T/ssh/authorized_keys"
: > "$T/ssh/known_hosts"
{
    printf 'Host render*\n  User root\n  IdentityFile %s\n  IdentitiesOnly yes\n' "$T/ssh/id_ed25519"
    printf '  UserKnownHostsFile %s\n  GlobalKnownHostsFile /dev/null\n' "$T/ssh/known_hosts"
    printf '  StrictHostKeyChecking yes\n  BatchMode yes\n'
    # The document's keep-alive, time-outs and connection sharing, as a reader sets them up.
    recipe ssh-config
} > "$T/ssh/config"
mkdir -m 0700 "$HOME/.ssh"   # where the document's ControlPath puts the shared connections
# ssh takes ~ from the password database, not from HOME: root's home is the farm's here too, so
# that ~/.ssh is the folder above on every machine, also one where root has no .ssh.
mount --bind "$HOME" "$ROOT_HOME" || fatal "home on the head"
mounts+=("$ROOT_HOME")
export PARALLEL_SSH="ssh -F $T/ssh/config"

in_host() {  # in_host HOST COMMAND...: runs COMMAND in HOST's namespaces
    local host=$1; shift
    nsenter -t "${holder[$host]}" -n -m -u -- "$@"
}

# A holder's namespaces are ready once unshare has become sleep.
net_of() { [ "$(readlink /proc/$1/ns/net)" != "$(readlink /proc/self/ns/net)" ] &&
           [ "$(cat /proc/$1/comm)" = sleep ]; }
for i in $(seq $HOSTS_N); do
    host=render$i addr=$SUBNET.1$i dir=$T/hosts/render$i
    mkdir -p "$dir"
    cp -a "$PREFIX" "$dir/velfx" || fatal "cannot copy $PREFIX"
    unshare --net --mount --uts --propagation private sleep 100000 &
    holder[$host]=$!
    pids+=($!)
    await net_of "${holder[$host]}" || fatal "no namespaces for $host"
    in_host $host hostname $host
    in_host $host mount --bind "$dir/velfx" "$T/opt/velfx" || fatal "bind mount on $host"
    # A home of its own, as another machine has: root's files here (a .bashrc that ssh
    # sessions would run) stay out of the farm.
    mkdir -m 0700 "$dir/home"
    in_host $host mount --bind "$dir/home" "$ROOT_HOME" || fatal "home on $host"
    ip link add farm$i type veth peer name eth0 netns "${holder[$host]}" &&
        ip link set farm$i master farm0 up &&
        in_host $host ip addr add $addr/24 dev eth0 &&
        in_host $host ip link set eth0 up &&
        in_host $host ip link set lo up || fatal "network of $host"

    ssh-keygen -q -t ed25519 -N '' -f "$dir/ssh_host_ed25519_key" -C $host || fatal ssh-keygen
    printf '%s %s\n' $host "$(cut -d' ' -f1,2 "$dir/ssh_host_ed25519_key.pub")" >> "$T/ssh/known_hosts"
    printf 'Host %s\n  HostName %s\n  HostKeyAlias %s\n' $host $addr $host >> "$T/ssh/config"
    # StrictModes would refuse keys below /tmp, which others may write to (with the sticky
    # bit); the keys and the folders the test made are root's alone.
    cat > "$dir/sshd_config" <<EOF
ListenAddress $addr
HostKey $dir/ssh_host_ed25519_key
PidFile $dir/sshd.pid
AuthorizedKeysFile $T/ssh/authorized_keys
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
SetEnv VEL_VECTOR_LEVEL=${LEVELS[i - 1]}
EOF
    in_host $host /usr/sbin/sshd -D -e -f "$dir/sshd_config" 2> "$dir/sshd.log" &
    sshd[$host]=$!
    pids+=($!)
done
for i in $(seq $HOSTS_N); do
    await_daemon ${sshd[render$i]} ssh -F "$T/ssh/config" render$i true ||
        fatal "no ssh to render$i: $(cat "$T/hosts/render$i/sshd.log")"
    level=$(ssh -F "$T/ssh/config" render$i 'echo $VEL_VECTOR_LEVEL')
    [ "$level" = ${LEVELS[i - 1]} ] || fatal "render$i runs vector level '$level'"
done

# ---------------------------------------------------------------------------------------------
# Slurm: munged for its credentials (one for all, its socket is a file every host sees),
# slurmctld here, a slurmd in each host's namespaces. Everything under $T/slurm and $T/munge.
mkdir -m 0755 "$T/munge"   # munged refuses a socket folder of mode 0700
dd if=/dev/urandom of="$T/munge/munge.key" bs=1024 count=1 status=none
chmod 0400 "$T/munge/munge.key"
munged -F --socket="$T/munge/socket" --key-file="$T/munge/munge.key" \
       --pid-file="$T/munge/munged.pid" --log-file="$T/munge/munged.log" \
       --seed-file="$T/munge/munged.seed" 2> "$T/munge/munged.err" &
pids+=($!)
await_daemon $! test -S "$T/munge/socket" || fatal "munged: $(cat "$T/munge/munged.err" "$T/munge/munged.log")"

# slurmd loads a cgroup plugin whatever the other plugins are. It is named here instead of
# detected (detection fails where /sys is remounted, as under ip netns exec), and on a unified
# hierarchy it makes its cgroups itself instead of asking systemd, which a test machine may
# not run.
if [ "$(stat -fc %T /sys/fs/cgroup)" = cgroup2fs ]; then cgroup=cgroup/v2; else cgroup=cgroup/v1; fi
cat > "$T/slurm/cgroup.conf" <<EOF
CgroupPlugin=$cgroup
IgnoreSystemd=yes
EOF
# Each node's tasks run its vector level, and say so in their output.
cat > "$T/slurm/task-prolog" <<EOF
#!/bin/sh
case \$(hostname) in
$(for i in $(seq $HOSTS_N); do printf '    render%s) level=%s ;;\n' $i ${LEVELS[i - 1]}; done)
esac
echo "export VEL_VECTOR_LEVEL=\$level"
echo "print vector level \$level"
EOF
chmod 0755 "$T/slurm/task-prolog"
cat > "$T/slurm/slurm.conf" <<EOF
ClusterName=farmtest
SlurmctldHost=head($SUBNET.1)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
# A lost node is DOWN once its slurmd has not answered for SlurmdTimeout, and its requeued
# tasks wait cred_expire before they start again: both as short as Slurm takes them, so
# that the row of a lost node ends in seconds rather than minutes.
AuthInfo=socket=$T/munge/socket,cred_expire=$CRED_EXPIRE
SlurmdTimeout=$SLURMD_TIMEOUT
SlurmctldPort=6817
SlurmdPort=6818
StateSaveLocation=$T/slurm/state
SlurmdSpoolDir=$T/slurm/spool-%n
SlurmctldPidFile=$T/slurm/slurmctld.pid
SlurmdPidFile=$T/slurm/slurmd-%n.pid
SlurmctldLogFile=$T/slurm/slurmctld.log
SlurmdLogFile=$T/slurm/slurmd-%n.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SchedulerType=sched/builtin
# Jobs start as soon as they can, not in passes 3 s apart: these jobs take milliseconds.
SchedulerParameters=batch_sched_delay=0
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SlurmdParameters=config_overrides
ReturnToService=2
MinJobAge=600
KillWait=2
MailProg=/bin/true
TaskProlog=$T/slurm/task-prolog
NodeName=render[1-$HOSTS_N] NodeAddr=$(seq -s, -f "$SUBNET.1%g" $HOSTS_N) CPUs=2 State=UNKNOWN
PartitionName=farm Nodes=render[1-$HOSTS_N] Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF=$T/slurm/slurm.conf
slurmctld -D -i 2> "$T/slurm/slurmctld.err" &
pids+=($!)
for i in $(seq $HOSTS_N); do
    in_host render$i slurmd -D -N render$i 2> "$T/slurm/slurmd-render$i.err" &
    pids+=($!)
done
nodes_idle() { [ "$(sinfo -h -N -o %t | sort -u)" = idle ] && [ "$(sinfo -h -N -o %N | wc -l)" = $HOSTS_N ]; }
await nodes_idle || fatal "the nodes never came up: $(sinfo -N 2>&1; tail -n 20 "$T"/slurm/*.log "$T"/slurm/*.err)"
log "cluster up after $SECONDS s"

# ---------------------------------------------------------------------------------------------
# The renders. Every one starts from the same frames in a folder of its own on the shared
# file system, as the document asks, and must end as one local run over the whole file.
# Renders meant to fail take a short file, 3 jobs, as every job fails there 3 times.
head -c $((FRAMES * W * H * 4)) /dev/urandom > "$T/in.raw"
head -c $((10 * W * H * 4)) "$T/in.raw" > "$T/short.raw"
for input in in short; do
    "$VELFX" apply film-gain --raw ${W}x$H --seed 7 "$T/$input.raw" "$T/$input.reference" ||
        fatal "the reference run failed"
done
# The other render of the rows that start two in one folder.
"$VELFX" apply film-gain --raw ${W}x$H --seed 8 "$T/in.raw" "$T/seed8.reference" ||
    fatal "the reference run failed"
SETTINGS="W=$W H=$H N=$N HOSTS=1/render1,1/render2,1/render3"  # 1 job at once: all hosts busy

for name in segments-script ssh-config parallel slurm-script slurm-submit; do
    [ -n "$(recipe $name)" ] || fatal "no block marked farm-test: $name in $DOC"
done

new_render() {  # new_render NAME [INPUT]: a fresh folder with in.raw and segments.sh
    local folder=$T/shared/$1
    mkdir -p "$folder" && cp "${2:-$T/in.raw}" "$folder/in.raw" &&
        recipe segments-script > "$folder/segments.sh" && printf '%s\n' "$folder"
}
# run_in FOLDER SCRIPT [LOG]: SCRIPT in sh, in FOLDER, after the settings, for LIMIT seconds
# at most (PATIENCE unless set); its output in FOLDER/LOG (log).
run_in() {
    (cd "$1" && timeout ${LIMIT:-$PATIENCE} sh -c "$SETTINGS
$2") >> "$1/${3:-log}" 2>&1
}
identical() { cmp -s "$1/out.raw" "$T/${2:-in}.reference"; }  # identical FOLDER [REFERENCE]
hosts_in_joblog() { awk -F'\t' 'NR > 1 { print $2 }' "$1/jobs.log" | sort -u | tr '\n' ' '; }
failed_on() {  # failed_on FOLDER HOST: every job of jobs.log ran on HOST and failed
    awk -F'\t' -v host="$2" 'NR > 1 { jobs++; if ($2 != host || $7 == 0) bad = 1 }
                             END { exit bad || !jobs }' "$1/jobs.log"
}
velfx_away() { mv "$T/hosts/$1/velfx/bin/velfx" "$T/hosts/$1/velfx/bin/velfx.away"; }
velfx_back() { mv "$T/hosts/$1/velfx/bin/velfx.away" "$T/hosts/$1/velfx/bin/velfx"; }
share_away() { in_host "$1" mount -t tmpfs farm-empty "$T/shared"; }
share_back() { in_host "$1" umount "$T/shared"; }
# The documented recovery: the same lines again.
resume() { recipe parallel; }

# GNU parallel, nothing wrong: every host renders, and the segments are one run.
R=$(new_render parallel-clean)
if run_in "$R" "$(recipe parallel)" && identical "$R"; then
    row parallel-identical ok
else
    row parallel-identical fail "$(cat "$R/log")"
fi
used=$(hosts_in_joblog "$R")
[ "$used" = "render1 render2 render3 " ] && row parallel-every-host ok ||
    row parallel-every-host fail "jobs.log names: $used"
# The segments checked and streamed, as to an encoder, are the same bytes.
(cd "$R" && sh segments.sh cat $N | cmp - "$T/in.reference") > "$R/cat.log" 2>&1 &&
    row parallel-streamed ok || row parallel-streamed fail "$(cat "$R/cat.log")"

# velfx missing on one host: its jobs fail, and --retries takes them elsewhere.
velfx_away render2
R=$(new_render parallel-retries)
run_in "$R" "$(recipe parallel)" && identical "$R" && row parallel-retries-elsewhere ok ||
    row parallel-retries-elsewhere fail "$(cat "$R/log")"
velfx_back render2

# broken_host NAME HOST MESSAGE BREAK MEND: with HOST broken by BREAK and alone, every job
# fails there (MESSAGE, tagged with its segment) and nothing is joined; once MEND has mended
# it, the documented recovery gives the whole render.
broken_host() {
    local R status
    R=$(new_render parallel-$1 "$T/short.raw")
    $4 $2
    SETTINGS="$SETTINGS HOSTS=1/$2" run_in "$R" "$(recipe parallel)"
    status=$?
    if [ $status -ne 0 ] && [ ! -e "$R/out.raw" ] && grep -q "^0000000008	$3" "$R/log" &&
       failed_on "$R" $2; then
        row parallel-$1-fails ok
    else
        row parallel-$1-fails fail "status $status: $(cat "$R/log")"
    fi
    $5 $2
    SETTINGS="$SETTINGS HOSTS=1/$2" run_in "$R" "$(resume)" && identical "$R" short &&
        row parallel-$1-resumed ok || row parallel-$1-resumed fail "$(cat "$R/log")"
}
broken_host no-velfx render2 '.*velfx.*not found' velfx_away velfx_back
# Without the shared folder, --workdir makes an empty folder there.
broken_host no-share render3 'velfx: cannot read in.raw' share_away share_back

# bad_input NAME FILE MESSAGE: a file that cannot be rendered whole fails a job, with MESSAGE,
# and nothing is joined.
bad_input() {
    local R status
    R=$(new_render parallel-$1 "$2")
    run_in "$R" "$(recipe parallel)"
    status=$?
    [ $status -ne 0 ] && [ ! -e "$R/out.raw" ] && grep -q "$3" "$R/log" &&
        row parallel-$1-fails ok || row parallel-$1-fails fail "status $status: $(cat "$R/log")"
}
# A frame cut short, also where N divides the whole frames; an empty file.
head -c $((28 * W * H * 4 + 100)) "$T/in.raw" > "$T/cut.raw"
bad_input cut-frame "$T/cut.raw" 'frame 28; --frames 28:4 includes that cut frame'
: > "$T/empty.raw"
bad_input empty "$T/empty.raw" 'in.raw holds no frames'

# Faults that strike a segment after its job succeeded, before the join, on seg-0000000008 of
# a render: damage.sh HOW, run in the render's folder.
cat > "$T/damage.sh" <<EOF
#!/bin/sh
seg=seg-0000000008
case \$1 in
truncated) truncate -s 1000 \$seg.raw ;;
corrupted)  # one byte, to another value: the size stays
    byte=\$(od -An -tu1 -j 100 -N 1 \$seg.raw | tr -d ' ')
    printf "\\\\\$(printf %03o \$(( (byte + 1) % 256 )))" |
        dd of=\$seg.raw bs=1 seek=100 conv=notrunc status=none ;;
missing) rm \$seg.raw ;;
other-seed|other-input)  # the segment of another render, rendered in a folder of its own
    mkdir other && cp in.raw other/ &&
        if [ \$1 = other-input ]; then head -c $((20 * W * H * 4)) in.raw > other/in.raw; fi &&
        (cd other && velfx apply film-gain --raw ${W}x$H --seed \$([ \$1 = other-seed ] && echo 8 || echo 7) \\
             --frames 8:$N --manifest \$seg.manifest in.raw \$seg.raw) &&
        mv other/\$seg.raw other/\$seg.manifest . && rm -r other ;;
esac
EOF
# The document's lines, with the fault HOW between the jobs and the join.
with_damage() { recipe parallel | sed "s|^\( *\)sh segments.sh join|\1sh $T/damage.sh $1 \&\& sh segments.sh join|"; }
jobs_run() { awk -F'\t' 'NR > 1 { print $NF }' "$1/jobs.log" | grep -o 'frames [0-9]*:' | tr '\n' ' '; }

# damaged HOW MESSAGE: the join fails, names the segment with MESSAGE, removes it and joins
# nothing; the same lines again render that segment alone and give one run's bytes.
damaged() {
    local R status
    R=$(new_render parallel-$1)
    run_in "$R" "$(with_damage $1)"
    status=$?
    if [ $status -ne 0 ] && [ ! -e "$R/out.raw" ] && [ ! -e "$R/seg-0000000008.raw" ] &&
       grep -q "^segments.sh: seg-0000000008.raw $2; removed" "$R/log" &&
       [ "$(grep -c '^segments.sh: seg-' "$R/log")" = 1 ]; then
        row parallel-$1-fails ok
    else
        row parallel-$1-fails fail "status $status: $(cat "$R/log")"
    fi
    run_in "$R" "$(resume)"
    status=$?
    if [ $status -eq 0 ] && identical "$R" && [ "$(jobs_run "$R")" = "frames 0000000008: " ]; then
        row parallel-$1-mended ok
    else
        row parallel-$1-mended fail "status $status, jobs $(jobs_run "$R"): $(cat "$R/log")"
    fi
}
damaged truncated 'has 1000 bytes, not the 2304 its job wrote'
damaged corrupted 'is not the bytes its job wrote'
damaged missing 'is missing'
damaged other-seed "is another render's: its manifest has 'seed 8'"
damaged other-input "is another render's: its manifest has 'input-bytes $((20 * W * H * 4))'"

# Two renders in one folder, seeds 7 and 8: once one holds it, the other is refused before it
# renders, naming what differs, and leaves the first one's bytes; started at the same moment,
# one renders and the other is refused.
R=$(new_render parallel-second-render)
second=$(recipe parallel | sed 's/SEED=7/SEED=8/')
run_in "$R" "$(recipe parallel)" first.log
run_in "$R" "$second" second.log
status=$?
if [ $status -ne 0 ] && identical "$R" && [ "$(jobs_run "$R" | wc -w)" = 16 ] &&
   grep -q 'this folder holds another render' "$R/second.log" && grep -q '^> seed 8' "$R/second.log"; then
    row parallel-second-render-refused ok
else
    row parallel-second-render-refused fail "status $status, jobs $(jobs_run "$R"): $(cat "$R"/*.log; ls "$R")"
fi
R=$(new_render parallel-two-at-once)
run_in "$R" "$(recipe parallel)" seed7.log &
first=$!
run_in "$R" "$second" seed8.log &
other=$!
wait $first
status7=$?
wait $other
status8=$?
winner=$(sed -n 's/^seed //p' "$R/render.job")
if [ "$winner" = 7 ]; then loser=8 reference=in; else loser=7 reference=seed8; fi
if [ $((status7 == 0)) != $((status8 == 0)) ] && [ "$(eval echo \$status$winner)" = 0 ] &&
   identical "$R" $reference && grep -q 'this folder holds another render' "$R/seed$loser.log"; then
    row parallel-two-at-once-one-renders ok
else
    row parallel-two-at-once-one-renders fail "statuses $status7 $status8: $(cat "$R"/*.log)"
fi

# Faults of the network, each struck once a job runs on the faulty host: its jobs there take
# 3 s, and say when they start.
slow_host() {
    local bin=$T/hosts/$1/velfx/bin
    mv "$bin/velfx" "$bin/velfx.real"
    printf '#!/bin/sh\ntouch %s/job-started\nsleep 3\nexec %s/velfx.real "$@"\n' \
        "$T/hosts/$1" "$T/opt/velfx/bin" > "$bin/velfx"
    chmod 0755 "$bin/velfx"
    rm -f "$T/hosts/$1/job-started"
}
fast_host() { mv "$T/hosts/$1/velfx/bin/velfx.real" "$T/hosts/$1/velfx/bin/velfx"; }
# network_fault NAME HOST BREAK MEND BOUND: the render, BREAK once a job runs on HOST, MEND
# once it has ended; it must end within BOUND seconds of the fault with one run's bytes, the
# lost jobs done elsewhere.
network_fault() {
    local R runner status struck elapsed=
    R=$(new_render parallel-$1)
    slow_host $2
    LIMIT=120 run_in "$R" "$(recipe parallel)" &
    runner=$!
    if await test -e "$T/hosts/$2/job-started"; then
        $3 $2
        struck=$SECONDS
        wait $runner
        status=$?
        elapsed=$((SECONDS - struck))
    else
        wait $runner
        status="(no job ran on $2)"
    fi
    $4 $2
    fast_host $2
    if [ "$status" = 0 ] && identical "$R" && [ $elapsed -le $5 ]; then
        row parallel-$1 ok
        log "$1: the render ended $elapsed s after the fault"
    else
        row parallel-$1 fail "status $status after ${elapsed:-?} s: $(cat "$R/log")"
    fi
}
link_down() { ip link set farm${1#render} down; }
link_up() { ip link set farm${1#render} up; }
partition() { link_down $1; (sleep 20; link_up $1) & partition_pid=$!; }
partition_end() { wait $partition_pid; }

# ---------------------------------------------------------------------------------------------
# Slurm: the job script and the submission, as the document gives them.
jobs_done() { [ -z "$(squeue -h -o %i)" ]; }
# One line per task of JOB: "TASK STATE NODE".
tasks_of() {
    scontrol show job -o "$1" | awk '{
        task = state = node = ""
        for (i = 1; i <= NF; i++) {
            if ($i ~ /^ArrayTaskId=/) task = substr($i, 13)
            if ($i ~ /^JobState=/) state = substr($i, 10)
            if ($i ~ /^NodeList=/) node = substr($i, 10)
        }
        print task, state, node }' | sort -n
}
job_state() { scontrol show job -o "$1" | grep -o 'JobState=[A-Z_]*' | cut -d= -f2; }
# submit FOLDER LINES: LINES in FOLDER (with the job script); sets JOB to the array LINES
# submitted, if any, and JOIN to the last job.
submit() {
    recipe slurm-script > "$1/segment.sh"
    run_in "$1" "$2
echo \"array \${JOB:-}\""
    JOB=$(sed -n 's/^array //p' "$1/log" | tail -n 1)
    JOIN=$(grep -x '[0-9][0-9]*' "$1/log" | tail -n 1)
    [ -n "$JOIN" ]
}
# joined NAME FOLDER [INPUT]: row NAME passes when the join JOIN completes with the bytes of
# one local run over INPUT.
joined() {
    if await jobs_done && [ "$(job_state $JOIN)" = COMPLETED ] && identical "$2" ${3:-in}; then
        row $1 ok
    else
        row $1 fail "join ${JOIN:-none} $(job_state ${JOIN:-0}): $(cat "$2/log")"
    fi
}

# Nothing wrong: the tasks run on every node, the join puts out.raw together.
R=$(new_render slurm-clean)
if submit "$R" "$(recipe slurm-submit)" && [ -n "$JOB" ]; then
    joined slurm-identical "$R"
    nodes=$(tasks_of $JOB | awk '$2 == "COMPLETED" { print $3 }' | sort -u | tr '\n' ' ')
    levels=$(sed -n 's/^vector level //p' "$R"/slurm-${JOB}_*.out | sort -u | tr '\n' ' ')
    [ "$nodes" = "render1 render2 render3 " ] && [ "$levels" = "avx2 sse2 sse4.1 " ] &&
        row slurm-every-node ok || row slurm-every-node fail "levels $levels; tasks: $(tasks_of $JOB)"
else
    row slurm-identical fail "no jobs or they never ended: $(cat "$R/log"; squeue)"
fi

# A range typed two tasks past the end (of the short file): those two tasks fail and say
# why, and the join is cancelled.
R=$(new_render slurm-past-end "$T/short.raw")
if submit "$R" "$(recipe slurm-submit | sed 's/--array=\$TASKS/--array=$TASKS,3-4/')" &&
   [ -n "$JOB" ] && await jobs_done; then
    last=$(( (10 - 1) / N ))
    bad=$(tasks_of $JOB | awk -v last=$last '($1 > last) != ($2 != "COMPLETED")')
    if [ -z "$bad" ] && [ "$(tasks_of $JOB | wc -l)" = $((last + 3)) ] &&
       [ "$(job_state $JOIN)" = CANCELLED ] && [ ! -e "$R/out.raw" ] &&
       [ "$(grep -l "holds 10 frames of $((W * H * 4)) bytes (0 to 9); --frames 1[26]:$N starts past its end" "$R"/slurm-*.out | wc -l)" = 2 ]; then
        row slurm-past-end-fails ok
    else
        row slurm-past-end-fails fail "join $(job_state $JOIN), wrong tasks: $bad; all: $(tasks_of $JOB); $(cat "$R"/slurm-*.out)"
    fi
else
    row slurm-past-end-fails fail "no jobs or they never ended: $(cat "$R/log"; squeue)"
fi
# Every segment is there, so the same lines again submit only the join.
submit "$R" "$(recipe slurm-submit)"
[ -z "$JOB" ] && joined slurm-past-end-joined "$R" short ||
    row slurm-past-end-joined fail "an array was submitted again: $JOB"

# velfx missing on render2, render3 without the shared folder: their tasks fail, the join is
# cancelled, nothing is joined.
velfx_away render2
share_away render3
R=$(new_render slurm-faults)
if submit "$R" "$(recipe slurm-submit)" && [ -n "$JOB" ] && await jobs_done; then
    faults=$(tasks_of $JOB | awk '$3 != "render1" { print $3 }' | sort -u | tr '\n' ' ')
    bad=$(tasks_of $JOB | awk '($3 != "render1") != ($2 != "COMPLETED")')
    if [ -z "$bad" ] && [ "$faults" = "render2 render3 " ] &&
       [ "$(job_state $JOIN)" = CANCELLED ] && [ ! -e "$R/out.raw" ]; then
        row slurm-faults-fail-their-tasks ok
    else
        row slurm-faults-fail-their-tasks fail "join $(job_state $JOIN), wrong tasks: $bad; all: $(tasks_of $JOB)"
    fi
else
    row slurm-faults-fail-their-tasks fail "no jobs or they never ended: $(cat "$R/log"; squeue)"
fi
velfx_back render2
share_back render3
# The documented recovery: the same lines submit the failed tasks as a new array, the join on it.
submit "$R" "$(recipe slurm-submit)"
joined slurm-resubmitted "$R"

# A segment cut short after its task succeeded: the join fails and names it in its output;
# the same lines again render that task alone, and join.
R=$(new_render slurm-truncated)
if submit "$R" "$(recipe slurm-submit |
                  sed "s|--wrap \"sh segments.sh join|--wrap \"sh $T/damage.sh truncated \&\& sh segments.sh join|")" &&
   [ -n "$JOB" ] && await jobs_done && [ "$(job_state $JOIN)" = FAILED ] &&
   grep -q '^segments.sh: seg-0000000008.raw has 1000 bytes' "$R/slurm-$JOIN.out" &&
   [ ! -e "$R/out.raw" ]; then
    row slurm-truncated-fails ok
else
    row slurm-truncated-fails fail "join ${JOIN:-none} $(job_state ${JOIN:-0}): $(cat "$R/log" "$R"/slurm-*.out)"
fi
submit "$R" "$(recipe slurm-submit)"
[ "$(tasks_of $JOB | awk '{ print $1 }' | tr '\n' ' ')" = "2 " ] && joined slurm-truncated-resubmitted "$R" ||
    row slurm-truncated-resubmitted fail "tasks again: $(tasks_of ${JOB:-0})"

# The faults of the network, last: a node cut off is DOWN for Slurm until it answers again.
# The document's bound for GNU parallel is 15 s of keep-alives, then a retry elsewhere; the
# rest is slack for a loaded machine.
network_fault lost-host render2 link_down link_up 45
network_fault partition render3 partition partition_end 45

# A node lost from the network once a task runs there: the controller marks it DOWN and
# requeues its task, which runs elsewhere once the hold is over, and the join gives one run's
# bytes. Measured here: DOWN about 28 s after the loss (the controller's pings go unanswered
# for MessageTimeout, 10 s, before SlurmdTimeout counts), the tasks started again 16 s later,
# the render done 45 to 55 s after the loss; the bound leaves slack for a loaded machine.
R=$(new_render slurm-lost-node)
PATIENCE=60 await nodes_idle || log "slurm-lost-node: not every node is up: $(sinfo -N)"
slow_host render2
# What the queue and the nodes did, every 2 s, for the report of a failure.
(while sleep 2; do date +%T; squeue -h -o '%i %T %r %N'; sinfo -h -N -o '%N %t'; done) > "$R/timeline" 2>&1 &
sampler=$!
if submit "$R" "$(recipe slurm-submit)" && [ -n "$JOB" ] && await test -e "$T/hosts/render2/job-started"; then
    link_down render2
    struck=$SECONDS
    PATIENCE=120 await jobs_done
    elapsed=$((SECONDS - struck))
    if [ "$(job_state $JOIN)" = COMPLETED ] && identical "$R" &&
       [ $elapsed -le 90 ]; then
        row slurm-lost-node ok
        log "slurm-lost-node: the render ended $elapsed s after the fault"
    else
        row slurm-lost-node fail "join $(job_state $JOIN) after $elapsed s: $(tasks_of $JOB; cat "$R/timeline")"
    fi
    link_up render2
else
    row slurm-lost-node fail "no task ran on render2: $(cat "$R/log"; tasks_of ${JOB:-0})"
fi
fast_host render2
kill $sampler

log "all done after $SECONDS s"
[ $failures -eq 0 ]
