#!/bin/sh
# The UPnP tests' own small network, all inside namespaces with no route out:
#   router  <tag>r: miniupnpd (nftables) with LAN 192.168.26.1 on a bridge, WAN 11.26.0.2
#   wan     <tag>w: the other end of the router's WAN link, 11.26.0.1
#   clients <tag>c (192.168.26.10) and <tag>d (192.168.26.11) on the router's LAN
#   fake    <tag>g: a fake gateway at 192.168.27.1 for client <tag>h (192.168.27.10)
# Usage: upnp-lab.sh up TAG FOLDER | down TAG FOLDER. miniupnpd runs as this lab's own
# instance (its pid file in FOLDER), never as the system service.
set -eu
action=$1 tag=$2 folder=$3
ns() { name=$1; shift; ip netns exec "$tag$name" "$@"; }

link() { # namespace-a device-a namespace-b device-b, made right inside the namespaces
    ip link add "$2" netns "$tag$1" type veth peer name "$4" netns "$tag$3"
}

client() { # namespace device address gateway
    ns "$1" ip addr add "$3/24" dev "$2"
    ns "$1" ip link set "$2" up
    ns "$1" ip route add default via "$4"
}

up() {
    for n in r w c d g h; do
        ip netns add "$tag$n"
        ns $n ip link set lo up
    done
    ns r ip link add lan type bridge
    ns r ip addr add 192.168.26.1/24 dev lan
    ns r ip link set lan up
    for n in c d; do
        link $n eth0 r "${n}lan"
        ns r ip link set "${n}lan" master lan
        ns r ip link set "${n}lan" up
    done
    client c eth0 192.168.26.10 192.168.26.1
    client d eth0 192.168.26.11 192.168.26.1
    link r wan w net
    ns r ip addr add 11.26.0.2/24 dev wan
    ns r ip link set wan up
    ns w ip addr add 11.26.0.1/24 dev net
    ns w ip link set net up
    link g eth0 h eth0
    ns g ip addr add 192.168.27.1/24 dev eth0
    ns g ip link set eth0 up
    client h eth0 192.168.27.10 192.168.27.1

    ns r nft -f - <<NFT
table inet miniupnpd {
    chain forward { type filter hook forward priority 0; policy accept; jump miniupnpd; }
    chain miniupnpd { }
    chain prerouting { type nat hook prerouting priority -100; policy accept; jump prerouting_miniupnpd; }
    chain postrouting { type nat hook postrouting priority 100; policy accept; jump postrouting_miniupnpd; }
    chain prerouting_miniupnpd { }
    chain postrouting_miniupnpd { }
}
NFT
    cat > "$folder/miniupnpd.conf" <<CONF
ext_ifname=wan
ext_ip=11.26.0.2
listening_ip=lan
http_port=0
enable_natpmp=no
enable_upnp=yes
secure_mode=yes
system_uptime=yes
lease_file=$folder/leases
uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d026
upnp_table_name=miniupnpd
upnp_nat_table_name=miniupnpd
upnp_forward_chain=miniupnpd
upnp_nat_chain=prerouting_miniupnpd
upnp_nat_postrouting_chain=postrouting_miniupnpd
allow 1024-65535 192.168.26.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
CONF
    ns r /usr/sbin/miniupnpd -f "$folder/miniupnpd.conf" -P "$folder/miniupnpd.pid"
    # Ready once it listens for searches, which on a busy machine can take seconds; only a
    # daemon that never does runs out the four minutes.
    for _ in $(seq 2400); do
        [ -s "$folder/miniupnpd.pid" ] && ns r ss -lun | grep -q ':1900 ' && return 0
        sleep 0.1
    done
    echo "miniupnpd did not start" >&2
    return 1
}

down() {
    if [ -s "$folder/miniupnpd.pid" ]; then kill "$(cat "$folder/miniupnpd.pid")" 2>/dev/null || true; fi
    for n in r w c d g h; do ip netns del "$tag$n" 2>/dev/null || true; done
}

"$action"
