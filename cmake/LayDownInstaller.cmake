cmake_minimum_required(VERSION 3.25)
# Lays down the installable folder: the setup program with its script,
# licence and help beside the files the script installs (the built quillbox
# and the two programs it hands over to, its icon, ini/ and log/), in the layout the script's entries name.
file(MAKE_DIRECTORY ${DST}/ini ${DST}/log)
file(COPY ${QUILLBOX} ${HEADLESS} ${DESKTOP} ${SETUP} ${ICON} DESTINATION ${DST})
file(GLOB setup_files ${SRC}/setup/*)
file(COPY ${setup_files} DESTINATION ${DST})
file(GLOB ini_files ${SRC}/ini/*)
file(COPY ${ini_files} DESTINATION ${DST}/ini)
file(GLOB log_files ${SRC}/log/*)
file(COPY ${log_files} DESTINATION ${DST}/log)
