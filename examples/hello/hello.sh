#!/bin/sh
echo "Hello from an installer made by Mirvo Install Maker"
