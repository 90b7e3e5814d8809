#!/usr/bin/env bash
# Runs Debian's ngircd in the foreground on loopback with a configuration of its own in a private
# folder, so nothing of the system's IRC setup is read or touched. The process is ngircd itself
# (exec), so whoever started the script stops the server by its process id.
#
# Usage: run-ngircd.sh FOLDER PORT [LISTEN_ADDRESS]
#   FOLDER          private folder for the configuration (created 0700)
#   PORT            TCP port to listen on
#   LISTEN_ADDRESS  defaults to 127.0.0.1
# ngircd logs to standard error; the line containing "Now listening on" says it is ready.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 FOLDER PORT [LISTEN_ADDRESS]" >&2
  exit 2
fi
folder=$1
port=$2
listen=${3:-127.0.0.1}
case "$port" in
  '' | *[!0-9]*) echo "port must be a number: $port" >&2; exit 2 ;;
esac
mkdir -p "$folder"
chmod 0700 "$folder"
folder=$(cd "$folder" && pwd)
uid=$(id -u)
gid=$(id -g)
cat >"$folder/ngircd.conf" <<CONF
[Global]
	Name = irc.kestrova.test
	Info = Kestrova development chat server
	Listen = $listen
	Ports = $port
	AdminInfo1 = Kestrova development
	AdminInfo2 = loopback only
	AdminEMail = nobody@localhost
	MotdPhrase = "Kestrova development chat server"
	ServerUID = $uid
	ServerGID = $gid
[Limits]
	MaxConnectionsIP = 0
	MaxNickLength = 20
	PingTimeout = 120
	PongTimeout = 20
[Options]
	DNS = no
	Ident = no
	PAM = no
	ConnectIPv6 = no
	IncludeDir = $folder/conf.d
CONF
mkdir -p "$folder/conf.d"
exec /usr/sbin/ngircd --nodaemon --config "$folder/ngircd.conf"
