// SPDX-License-Identifier: GPL-2.0-or-later
/*
 * moravel_irq: hands the Moravel card's interrupt lines to user space, one UIO device a line.
 *
 * The handler never touches the card: it masks the line at the interrupt controller and lets the
 * UIO core count. The program unmasks it by writing 1 to /dev/uioN once its own handler has
 * served the card, so a line the card holds asserted costs one interrupt, not a storm.
 *
 *   modprobe moravel_irq lines=10        (any of 5, 10, 11, 12, comma-separated)
 *
 * Built and installed for every kernel by dkms (dkms.conf beside this file):
 *   cp -r kernel/moravel_irq /usr/src/moravel_irq-1 && dkms install moravel_irq/1
 * A load without lines, with a line not the card's or one that a driver holds fails whole.
 *
 * Each device's name in /sys/class/uio/uioN/name is "moravel_irq<line>", e.g. moravel_irq10.
 */
#include <linux/bitops.h>
#include <linux/interrupt.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/platform_device.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/uio_driver.h>

#define MORAVEL_MAX_LINES 4
#define MORAVEL_LINE_MASKED 0

static int lines[MORAVEL_MAX_LINES];
static int line_count;
module_param_array(lines, int, &line_count, 0444);
MODULE_PARM_DESC(lines, "interrupt lines to hand over: 5, 10, 11 and/or 12, e.g. lines=5,10");

struct moravel_line {
	struct platform_device *pdev;
	struct uio_info info;
	char name[16];
	spinlock_t lock;	/* orders mask and unmask against the handler */
	unsigned long flags;
	bool registered;
};

static struct moravel_line *moravel_lines[MORAVEL_MAX_LINES];

static irqreturn_t moravel_irq_handler(int irq, struct uio_info *info)
{
	struct moravel_line *line = info->priv;

	spin_lock(&line->lock);
	if (!__test_and_set_bit(MORAVEL_LINE_MASKED, &line->flags))
		disable_irq_nosync(irq);
	spin_unlock(&line->lock);
	return IRQ_HANDLED;	/* the UIO core counts it and wakes the reader */
}

/* A write of 1 to /dev/uioN unmasks the line, 0 masks it; repeated writes are harmless. */
static int moravel_irq_control(struct uio_info *info, s32 irq_on)
{
	struct moravel_line *line = info->priv;
	unsigned long flags;

	spin_lock_irqsave(&line->lock, flags);
	if (irq_on) {
		if (__test_and_clear_bit(MORAVEL_LINE_MASKED, &line->flags))
			enable_irq(info->irq);
	} else {
		if (!__test_and_set_bit(MORAVEL_LINE_MASKED, &line->flags))
			disable_irq_nosync(info->irq);
	}
	spin_unlock_irqrestore(&line->lock, flags);
	return 0;
}

static bool moravel_line_allowed(int irq)
{
	return irq == 5 || irq == 10 || irq == 11 || irq == 12;
}

static void moravel_remove_line(struct moravel_line *line)
{
	if (line->registered)
		uio_unregister_device(&line->info);
	platform_device_unregister(line->pdev);
	kfree(line);
}

static int moravel_add_line(int irq, struct moravel_line **out)
{
	struct moravel_line *line;
	int ret;

	line = kzalloc(sizeof(*line), GFP_KERNEL);
	if (!line)
		return -ENOMEM;
	spin_lock_init(&line->lock);
	snprintf(line->name, sizeof(line->name), "moravel_irq%d", irq);
	line->pdev = platform_device_register_simple("moravel_irq", irq, NULL, 0);
	if (IS_ERR(line->pdev)) {
		ret = PTR_ERR(line->pdev);
		kfree(line);
		return ret;
	}
	line->info.name = line->name;
	line->info.version = "1";
	line->info.irq = irq;
	line->info.irq_flags = 0;	/* not shared: the line is the card's alone */
	line->info.handler = moravel_irq_handler;
	line->info.irqcontrol = moravel_irq_control;
	line->info.priv = line;
	ret = uio_register_device(&line->pdev->dev, &line->info);
	if (ret) {
		if (ret == -EBUSY)
			pr_err("moravel_irq: line %d is held by another driver (see /proc/interrupts); not loaded\n",
			       irq);
		else
			pr_err("moravel_irq: line %d could not be registered (error %d); not loaded\n", irq, ret);
		moravel_remove_line(line);
		return ret;
	}
	line->registered = true;
	*out = line;
	return 0;
}

static void moravel_remove_all(void)
{
	int i;

	for (i = MORAVEL_MAX_LINES - 1; i >= 0; --i) {
		if (moravel_lines[i])
			moravel_remove_line(moravel_lines[i]);
		moravel_lines[i] = NULL;
	}
}

static int __init moravel_irq_init(void)
{
	int i, j, ret;

	if (line_count == 0) {
		pr_err("moravel_irq: no lines given: load with lines=5,10,11,12 or a subset\n");
		return -EINVAL;
	}
	for (i = 0; i < line_count; ++i) {
		if (!moravel_line_allowed(lines[i])) {
			pr_err("moravel_irq: line %d is not one of the card's (5, 10, 11, 12); not loaded\n",
			       lines[i]);
			return -EINVAL;
		}
		for (j = 0; j < i; ++j) {
			if (lines[j] == lines[i]) {
				pr_err("moravel_irq: line %d given twice; not loaded\n", lines[i]);
				return -EINVAL;
			}
		}
	}
	for (i = 0; i < line_count; ++i) {
		ret = moravel_add_line(lines[i], &moravel_lines[i]);
		if (ret) {
			moravel_remove_all();
			return ret;
		}
		pr_info("moravel_irq: line %d handed to user space as %s\n", lines[i],
			dev_name(&moravel_lines[i]->info.uio_dev->dev));
	}
	return 0;
}

static void __exit moravel_irq_exit(void)
{
	moravel_remove_all();
}

module_init(moravel_irq_init);
module_exit(moravel_irq_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Moravel card interrupt lines as UIO devices, masked until user space unmasks them");
MODULE_VERSION("1.21");  // the package's version: CMake checks that they agree
